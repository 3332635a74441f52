/*
 * Builds the module's procfs paths and moves short texts and numbers in and out of them. The path
 * builders only join their parts, so a UUID from outside has to pass checkUUID before it reaches
 * them.
 */
#include <fcntl.h>

#include <fmt/format.h>

#include "gpulib/kfile/kfile.h"
#include "gpulib/sgpu/sgpu.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace sgpu {

using qztk::Error;
using qztk::Result;

std::string moduleFile(std::string_view name) { return fmt::format("{}/{}", kProcfsRoot, name); }
std::string gpuDir(uint32_t gpuIndex) { return fmt::format("{}/{}", kProcfsRoot, gpuIndex); }
std::string gpuFile(uint32_t gpuIndex, std::string_view name) {
  return fmt::format("{}/{}/{}", kProcfsRoot, gpuIndex, name);
}
std::string instanceDir(uint32_t gpuIndex, std::string_view uuid) {
  return fmt::format("{}/{}/{}", kProcfsRoot, gpuIndex, uuid);
}
std::string instanceFile(uint32_t gpuIndex, std::string_view uuid, std::string_view name) {
  return fmt::format("{}/{}/{}/{}", kProcfsRoot, gpuIndex, uuid, name);
}

// Writes the text exactly as given, with no newline added. Only open and write errors are
// reported; the result of the close is dropped.
Error writeStringToFile(qztk::FileSystem& fs, std::string_view path, std::string_view text) {
  auto f = kfile::openForWriting(fs, path, O_WRONLY, 0200);
  if (!f) return f.error();
  Error err = (*f)->write(text);
  (void)(*f)->close();
  return err;
}

// Trimming removes the newline that usually ends a procfs value, so "16\n" reaches the number
// parser as "16".
Result<std::string> readStringFromFile(qztk::FileSystem& fs, std::string_view path) {
  auto text = fs.readFile(path);
  if (!text) return text.error();
  return std::string(qztk::trimSpace(*text));
}

Result<uint64_t> readUintFromFile(qztk::FileSystem& fs, std::string_view path) {
  auto text = readStringFromFile(fs, path);
  if (!text) return text.error();
  return qztk::parseUint(*text, 64, qztk::syntax::kDecimal);
}

// Accepts exactly 12 bytes from the set below. With no slash or dot allowed, the UUID stays a
// single path element, and its fixed length marks where it begins in the manager's create command.
Error checkUUID(std::string_view uuid) {
  bool ok = uuid.size() == 12;
  for (char c : uuid) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    ok = ok && allowed;
  }
  if (!ok) return qztk::errorf("invalid sGPU instance UUID: {}", uuid);
  return {};
}

}  // namespace sgpu
