/*
 * Builds a throwaway directory for a test and maps logical paths onto real ones below it. Each
 * file helper sends its path through host first, and writeFile and symlink create missing parent
 * directories before they touch the target. The destructor opens up directory permissions and then
 * deletes the tree. TestRun ties one such root to a file system, string writers and a fixed clock.
 */
#include "internal/testing/temp_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qztk::testing {

namespace {

void mkdirP(const std::string& p) {
  if (p.empty()) return;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return;
  size_t slash = p.rfind('/');
  // Parents come first: for /tmp/r/a/b with only /tmp/r present, the recursion makes a and then b.
  if (slash != std::string::npos && slash > 0) mkdirP(p.substr(0, slash));
  // EEXIST passes because another process may create the directory between stat and mkdir.
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + p + ": " + std::strerror(errno));
  }
}

int removeOne(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// FTW_DEPTH reports a directory after its contents, so remove finds it empty; FTW_PHYS makes the
// walk delete a link itself and not follow it.
void removeTree(const std::string& p) { ::nftw(p.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

TempRoot::TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qztk-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the writable buffer, and dir_ takes the name
  // only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

TempRoot::~TempRoot() {
  // Give every directory write permission back so that nothing blocks removal.
  ::nftw(
      dir_.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) ::chmod(p, st->st_mode | 0700);
        return 0;
      },
      16, FTW_PHYS);
  removeTree(dir_);
}

std::string TempRoot::host(std::string_view logical) const {
  if (!logical.empty() && logical.front() == '/') return dir_ + std::string(logical);
  return dir_ + "/" + std::string(logical);
}

void TempRoot::writeFile(std::string_view logical, std::string_view content, mode_t mode) const {
  const std::string p = host(logical);
  mkdirP(parentOf(p));
  {
    // The inner scope flushes and closes the stream before chmod, which sets the requested mode
    // regardless of the umask.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + p);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(p.c_str(), mode);
}

void TempRoot::mkdirs(std::string_view logical) const { mkdirP(host(logical)); }

void TempRoot::symlink(std::string_view logical, std::string_view target) const {
  const std::string p = host(logical);
  mkdirP(parentOf(p));
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) {
    throw std::runtime_error("symlink " + p + ": " + std::strerror(errno));
  }
}

// A missing file yields an empty string, just as an empty file does; exists tells them apart.
std::string TempRoot::readFile(std::string_view logical) const {
  std::ifstream f(host(logical), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempRoot::exists(std::string_view logical) const {
  struct stat st {};
  return ::lstat(host(logical).c_str(), &st) == 0;
}

mode_t TempRoot::mode(std::string_view logical) const {
  struct stat st {};
  if (::lstat(host(logical).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void TempRoot::remove(std::string_view logical) const { removeTree(host(logical)); }

void useUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

Clock::TimePoint fixedTime() {
  // 2026-12-15T04:02:40Z
  return Clock::TimePoint(std::chrono::seconds(1797307360));
}

// Members initialise in declaration order, so root has its directory before fs is given the path.
TestRun::TestRun()
    : fs(std::make_shared<FileSystem>(root.dir())),
      out(std::make_shared<StringWriter>()),
      err(std::make_shared<StringWriter>()) {
  env.out = out;
  env.err = err;
  env.fs = fs;
  env.clock = Clock::fixed(fixedTime(), fixedTime() - std::chrono::seconds(5));
}

}  // namespace qztk::testing
