/*
 * Carries out file access on logical paths, with test hooks able to step in. FileSystem turns a
 * logical path into a host path under the root, does the system call and reports failures with the
 * logical path. Opening yields a File that owns the descriptor and keeps the hooks found at that
 * moment. Paths that come back from the host have the root stripped again. Creating directories,
 * opening for appending and opening for reading go through qzsafe, which receives the root and the
 * trusted user in a Walk.
 */
#include "internal/base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "internal/path/path.h"
#include "safefile/safe_file.h"

namespace qztk {

namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.mode = st.st_mode;
  fi.size = static_cast<uint64_t>(st.st_size);
  fi.rdev = st.st_rdev;
  return fi;
}

// A bracket expression that never closes makes the pattern malformed.
bool patternWellFormed(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    // An escaped character can't open a bracket, so both it and the backslash are skipped.
    if (p[i] == '\\') {
      ++i;
      continue;
    }
    if (p[i] != '[') continue;
    size_t j = i + 1;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
    // A ']' right after the opening or its negation is a member, not the end: "[]a]" is well
    // formed, while "[]" never closes.
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') {
      if (p[j] == '/') return false;
      ++j;
    }
    if (j >= p.size()) return false;
    i = j;
  }
  return true;
}

// Makes the root match literally when it is put before a pattern: "/tmp/a[1]" becomes
// "/tmp/a\[1\]".
std::string escapeGlob(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

}  // namespace

bool FileInfo::isDir() const { return S_ISDIR(mode); }
bool FileInfo::isRegular() const { return S_ISREG(mode); }
bool FileInfo::isSymlink() const { return S_ISLNK(mode); }

// ---------------------------------------------------------------------------
// File

File::File(int fd, std::string path, std::shared_ptr<const FileHooks> hooks)
    : fd_(fd), path_(std::move(path)), hooks_(std::move(hooks)) {}

// Closes a descriptor that close() has not already taken; a failure here goes unreported and the
// close hook isn't run, so callers who need either must call close().
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::writeOnce(std::string_view data) {
  if (fd_ < 0) return Error::pathError("write", path_, EBADF);
  // The hook replaces the system call entirely, and its negative result is turned back into a
  // positive errno.
  if (hooks_ && hooks_->write) {
    long n = hooks_->write(data);
    if (n < 0) return Error::pathError("write", path_, static_cast<int>(-n));
    return static_cast<size_t>(n);
  }
  while (true) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::pathError("write", path_, errno);
    return static_cast<size_t>(n);
  }
}

Error File::write(std::string_view data) {
  while (!data.empty()) {
    Result<size_t> n = writeOnce(data);
    if (!n) return n.error();
    // A request that takes nothing would otherwise repeat forever.
    if (*n == 0) return Error::make(fmt::format("write {}: short write", path_));
    // A hook may report more bytes than it was given; the minimum keeps remove_prefix within the
    // data.
    data.remove_prefix(std::min(*n, data.size()));
  }
  return {};
}

bool File::isTerminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

Result<std::string> File::readAll() {
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::pathError("read", path_, errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<FileInfo> File::stat() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Error::pathError("stat", path_, errno);
  return infoOf(st);
}

Error File::ioctl(unsigned long request, void* arg) {
  if (fd_ < 0) return Error::pathError("ioctl", path_, EBADF);
  if (hooks_ && hooks_->ioctl) {
    if (int e = hooks_->ioctl(request, arg)) return Error::pathError("ioctl", path_, e);
    return {};
  }
  if (::ioctl(fd_, request, arg) != 0) return Error::pathError("ioctl", path_, errno);
  return {};
}

Error File::close() {
  if (fd_ < 0) return Error::pathError("close", path_, EBADF);
  const int fd = fd_;
  // Cleared before closing, so neither a second close() nor the destructor can close a number that
  // the system may have given to another file by then.
  fd_ = -1;
  // The hook runs while the descriptor is still open. Its errno is reported only if the real close
  // succeeds.
  int hookErr = hooks_ && hooks_->close ? hooks_->close() : 0;
  if (::close(fd) != 0) return Error::pathError("close", path_, errno);
  if (hookErr != 0) return Error::pathError("close", path_, hookErr);
  return {};
}

// ---------------------------------------------------------------------------
// FileSystem

FileSystem::FileSystem(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
  // Stays equal to root_ when realpath fails, for example because the root doesn't exist yet. A
  // root of "/" has been trimmed to empty above and so means the real tree.
  realRoot_ = root_;
  if (!root_.empty()) {
    if (char* r = ::realpath(root_.c_str(), nullptr)) {
      realRoot_ = r;
      std::free(r);
    }
  }
}

std::string FileSystem::hostPath(std::string_view logical) const {
  if (root_.empty() || !path::isAbs(logical)) return std::string(logical);
  return root_ + std::string(logical);
}

std::string FileSystem::toLogical(std::string_view host) const {
  // The resolved root goes first because realpath output has no links left in it. A prefix counts
  // only at a component boundary: with root "/tmp/r", "/tmp/r/etc" becomes "/etc", but "/tmp/rx"
  // is returned unchanged.
  for (const std::string* r : {&realRoot_, &root_}) {
    if (r->empty()) continue;
    if (host.size() >= r->size() && host.substr(0, r->size()) == *r) {
      std::string_view rest = host.substr(r->size());
      if (rest.empty()) return "/";
      if (rest.front() == '/') return std::string(rest);
    }
  }
  return std::string(host);
}

std::shared_ptr<const FileHooks> FileSystem::hooksFor(std::string_view path) const {
  if (hooks_.empty()) return nullptr;
  auto it = hooks_.find(path::clean(path));
  return it == hooks_.end() ? nullptr : it->second;
}

void FileSystem::setHooks(std::string_view path, FileHooks hooks) {
  // Stored as a new shared object, so files already open keep the hooks they were opened with,
  // even after a replacement or clearHooks.
  hooks_[path::clean(path)] = std::make_shared<const FileHooks>(std::move(hooks));
}

void FileSystem::clearHooks(std::string_view path) { hooks_.erase(path::clean(path)); }

Result<std::shared_ptr<File>> FileSystem::open(std::string_view path, int flags, mode_t mode) {
  const std::string p(path);
  auto hooks = hooksFor(p);
  if (hooks && hooks->open) {
    if (int e = hooks->open(flags)) return Error::pathError("open", p, e);
  }
  int fd = -1;
  do {
    fd = ::open(hostPath(p).c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::pathError("open", p, errno);
  return std::make_shared<File>(fd, p, std::move(hooks));
}

Result<std::string> FileSystem::readFile(std::string_view path) {
  auto f = open(path, O_RDONLY);
  if (!f) return f.error();
  return (*f)->readAll();
}

Result<FileInfo> FileSystem::stat(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::stat(hostPath(p).c_str(), &st) != 0) return Error::pathError("stat", p, errno);
  return infoOf(st);
}

Result<FileInfo> FileSystem::lstat(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  if (::lstat(hostPath(p).c_str(), &st) != 0) return Error::pathError("lstat", p, errno);
  return infoOf(st);
}

Result<std::vector<DirEntry>> FileSystem::readDir(std::string_view path) {
  const std::string p(path);
  const std::string host = hostPath(p);
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return Error::pathError("open", p, errno);
  std::vector<DirEntry> out;
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        // Saved because closedir may overwrite errno.
        int err = errno;
        ::closedir(d);
        return Error::pathError("readdirent", p, err);
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de;
    de.name = std::string(name);
    unsigned char type = e->d_type;
    // Some file systems don't report the entry type, so it is asked for with lstat, which doesn't
    // follow links. If that fails too, the entry is still listed, with all three flags false.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((host + "/" + de.name).c_str(), &st) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    de.isDir = type == DT_DIR;
    de.isSymlink = type == DT_LNK;
    de.isRegular = type == DT_REG;
    out.push_back(std::move(de));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> FileSystem::realPath(std::string_view path) {
  const std::string p(path);
  char* r = ::realpath(hostPath(p).c_str(), nullptr);
  if (r == nullptr) return Error::pathError("realpath", p, errno);
  std::string host = r;
  std::free(r);
  return toLogical(host);
}

Result<std::string> FileSystem::readLink(std::string_view path) {
  const std::string p(path);
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink(hostPath(p).c_str(), buf, sizeof buf);
  if (n < 0) return Error::pathError("readlink", p, errno);
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::vector<std::string>> FileSystem::glob(std::string_view pattern) {
  const std::string p(pattern);
  if (!patternWellFormed(p)) return Error::make("syntax error in pattern");
  std::string full = p;
  // Only the root is escaped; the caller's wildcards must stay active.
  if (!root_.empty() && path::isAbs(p)) full = escapeGlob(root_) + p;
  glob_t g{};
  int rc = ::glob(full.c_str(), GLOB_NOSORT, nullptr, &g);
  std::vector<std::string> out;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string host = g.gl_pathv[i];
      // Matches carry the root without the escapes, so the length of root_ itself is cut off: with
      // root "/tmp/r", "/tmp/r/sys/a" loses 6 characters and becomes "/sys/a".
      out.push_back(!root_.empty() && path::isAbs(p) ? host.substr(root_.size()) : host);
    }
  }
  ::globfree(&g);
  // No match is a normal, empty result; other non-zero codes become errors with an errno.
  if (rc != 0 && rc != GLOB_NOMATCH)
    return Error::sys(fmt::format("glob {}: failed", p), rc == GLOB_NOSPACE ? ENOMEM : EIO);
  // glob was told not to sort; this comparison gives byte order whatever the locale.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A failure of the walk or the open: "<op> <path>: <reason>".
Error safeFileError(std::string_view op, const qzsafe::Outcome& o) {
  // Only system failures carry an errno. A refusal has text alone, so sysErrno() gives 0 and
  // isNotExist() is false for it.
  if (o.failure == qzsafe::Failure::kSystem) return Error::pathError(op, o.where, o.err);
  return Error::make(fmt::format("{} {}: {}", op, o.where, qzsafe::failureText(o.failure)));
}

}  // namespace

// The flag is needed because 0 is a valid user id, root's, and can't stand for "not set".
uid_t FileSystem::effectiveUid() const { return usersSet_ ? effective_ : ::geteuid(); }
uid_t FileSystem::ownUid() const { return usersSet_ ? own_ : ::geteuid(); }

void FileSystem::setUsers(uid_t effective, uid_t own) {
  usersSet_ = true;
  effective_ = effective;
  own_ = own;
}

Error FileSystem::mkdirAll(std::string_view path, mode_t mode) {
  qzsafe::Walk walk{root_, qzsafe::MakeDirs::kAll, mode, ownUid()};
  qzsafe::Outcome o = qzsafe::openDirectory(std::string(path), walk);
  // Success hands back an open descriptor of the directory; only its existence is wanted here, so
  // it is closed at once.
  if (!o.ok()) return safeFileError("mkdir", o);
  ::close(o.fd);
  return {};
}

Result<std::shared_ptr<File>> FileSystem::openForAppending(std::string_view path, mode_t mode, mode_t dirMode) {
  const std::string p(path);
  auto hooks = hooksFor(p);
  if (hooks && hooks->open) {
    if (int e = hooks->open(O_WRONLY | O_CREAT | O_APPEND)) return Error::pathError("open", p, e);
  }
  qzsafe::Walk walk{root_, qzsafe::MakeDirs::kAll, dirMode, ownUid()};
  qzsafe::Outcome o = qzsafe::openFile(p, walk, mode);
  // Tested before the general failure so that trouble on the way to the file is reported as a
  // directory problem, with the original error kept as the cause.
  if (o.inDirectories) return Error::wrap("failed to create directory", safeFileError("mkdir", o));
  if (!o.ok()) return safeFileError("open", o);
  // The File takes over the descriptor and closes it.
  return std::make_shared<File>(o.fd, p, std::move(hooks));
}

Result<std::shared_ptr<File>> FileSystem::openForReading(std::string_view path, bool ownersChecked) {
  const std::string p(path);
  auto hooks = hooksFor(p);
  if (hooks && hooks->open) {
    if (int e = hooks->open(O_RDONLY)) return Error::pathError("open", p, e);
  }
  qzsafe::Walk walk{root_, qzsafe::MakeDirs::kNone, 0, ownUid(), ownersChecked};
  qzsafe::Outcome o = qzsafe::openForReading(p, walk);
  // The operation named in the message depends on the kind of failure: "open" when the system call
  // failed, "read" when the file or a directory on its way was refused.
  if (!o.ok()) return safeFileError(o.failure == qzsafe::Failure::kSystem ? "open" : "read", o);
  return std::make_shared<File>(o.fd, p, std::move(hooks));
}

}  // namespace qztk
