/*
 * Finds files by trying a name under each directory of a list fixed at construction.
 * NewExecutableLocator builds that list from PATH and an optional root and supplies
 * assertExecutable as the filter; FileLocator::Locate joins each prefix with the name and collects
 * what the filter accepts. A rejected candidate is only logged, and the search fails when none
 * remains.
 */
#include "internal/lookup/locator.h"

#include "internal/base/text.h"
#include "internal/lookup/ldcache.h"
#include "internal/path/path.h"

namespace qztk::lookup {

FileLocator::FileLocator(std::shared_ptr<logger::LeveledLogger> logger, std::shared_ptr<FileSystem> fs,
                         std::vector<std::string> prefixes, Filter filter)
    : logger_(std::move(logger)), fs_(std::move(fs)), prefixes_(std::move(prefixes)), filter_(std::move(filter)) {}

Result<std::vector<std::string>> FileLocator::Locate(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& prefix : prefixes_) {
    const std::string candidate = path::join(prefix, name);
    logger_->debugf("Checking candidate '{}'", candidate);
    if (Error e = filter_(candidate)) {
      logger_->debugf("Candidate '{}' does not meet requirements: {}", candidate, e);
      continue;
    }
    found.push_back(candidate);
  }
  if (found.empty()) return errorf("file {} not found", name);
  return found;
}

Result<std::vector<std::string>> ExecutableLocator::Locate(std::string_view name) const {
  // Without a slash the name is searched for under the prefixes. With one, even a relative
  // "./tool", it is tested and returned as given, and neither prefixes nor root apply.
  if (name.find('/') == std::string_view::npos) return FileLocator::Locate(name);
  if (Error e = assertExecutable(*fs_, name)) {
    return errorWrap(e, "absolute path {} is not an executable file", name);
  }
  return std::vector<std::string>{std::string(name)};
}

std::unique_ptr<ExecutableLocator> NewExecutableLocator(std::shared_ptr<logger::LeveledLogger> logger,
                                                        const Environment& env, std::string_view root) {
  std::vector<std::string> dirs;
  const std::string searchPath = env.get("PATH");
  // With PATH empty and no root the list stays empty, so every name without a slash is reported as
  // not found.
  if (!searchPath.empty()) dirs = split(searchPath, ":");
  if (!root.empty()) {
    for (const char* d : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
      dirs.emplace_back(d);
    }
  }
  std::vector<std::string> prefixes;
  // join skips an empty root and leaves the directory as it is; root "/host" turns "/usr/bin" into
  // "/host/usr/bin".
  for (const std::string& d : dirs) prefixes.push_back(path::join(root, d));
  std::shared_ptr<FileSystem> fs = env.fs;
  // The lambda captures its own shared pointer, so the file system lives as long as the filter
  // that uses it.
  return std::make_unique<ExecutableLocator>(std::move(logger), fs, std::move(prefixes),
                                             [fs](std::string_view p) { return assertExecutable(*fs, p); });
}

Error assertFile(FileSystem& fs, std::string_view path) {
  auto st = fs.stat(path);
  if (!st) return errorWrap(st.error(), "error getting info for {}", path);
  if (st->isDir()) return errorf("specified path '{}' is a directory", path);
  return {};
}

Error assertExecutable(FileSystem& fs, std::string_view path) {
  // Directories are refused here first, since they commonly carry execute bits and would pass the
  // mode test below.
  if (Error e = assertFile(fs, path)) return e;
  auto st = fs.stat(path);
  if (!st) return st.error();
  // One bit of the three suffices: 0644 & 0111 is 0 and fails, 0744 & 0111 is 0100 and passes.
  if ((st->mode & 0111) == 0) return errorf("specified file '{}' is not executable", path);
  return {};
}

}  // namespace qztk::lookup

namespace qztk::ldcache {

const Error& errInvalidCache() {
  static const Error e = Error::make("invalid ld.so.cache file");
  return e;
}

}  // namespace qztk::ldcache
