// The programs' file-system seam.
//
// Every file the programs open, list, query or resolve goes through one
// FileSystem.  Paths are logical: what the program means (/proc/sgpu_km/...,
// /sys/class/mdev_bus/...).  An absolute logical path is looked up under the
// root ("" in production, so the real tree; a temporary directory in tests);
// a relative path is left relative to the working directory.  Results that
// are paths (realPath, glob) come back logical, and every error names the
// logical path.
//
// Tests may attach hooks to a logical path.  They play the kernel side of a
// command file: a write hook receives every write request on an open file of
// that path instead of the file and may change the tree before it returns
// (the sGPU module's inst_ctl and mknod, the mdev framework's create and
// remove).  Open, close and ioctl hooks inject refusals or answers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/writer.h"

namespace qztk {

struct FileInfo {
  mode_t mode = 0;
  uint64_t size = 0;
  dev_t rdev = 0;
  bool isDir() const;
  bool isRegular() const;
  bool isSymlink() const;
  mode_t perm() const { return mode & 07777; }
};

// One directory entry; the kind is that of the entry itself (links are not
// followed).
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isSymlink = false;
  bool isRegular = false;
};

struct FileHooks {
  // Called on open with the open flags; a non-zero errno refuses the open.
  std::function<int(int flags)> open;
  // Called for every write request on the open file instead of writing to
  // it: returns the number of bytes taken, or -errno to refuse.
  std::function<long(std::string_view data)> write;
  // Called on close; a non-zero errno is reported as the close's failure
  // (the descriptor is closed all the same).
  std::function<int()> close;
  // Called for every ioctl request instead of the kernel: 0 or an errno.
  std::function<int(unsigned long request, void* arg)> ioctl;
};

class File : public Writer {
 public:
  File(int fd, std::string path, std::shared_ptr<const FileHooks> hooks);
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // One write request: the number of bytes the file took, or the failure
  // ("write <path>: <reason>").
  Result<size_t> writeOnce(std::string_view data);
  // Repeats write requests until all bytes are taken; a request that fails
  // or takes nothing ends it with a failure.
  Error write(std::string_view data) override;
  bool isTerminal() const override;

  Result<std::string> readAll();
  Result<FileInfo> stat();
  Error ioctl(unsigned long request, void* arg);
  // Closes the descriptor; reports the failure of the close.  A second close
  // fails with EBADF.
  Error close();

 private:
  int fd_;
  std::string path_;
  std::shared_ptr<const FileHooks> hooks_;
};

class FileSystem {
 public:
  // root "" is the real tree.
  explicit FileSystem(std::string root = "");

  const std::string& root() const { return root_; }
  // Where a logical path lives on this machine.
  std::string hostPath(std::string_view logical) const;

  // open(2) with O_CLOEXEC added; the failure reads "open <path>: <reason>".
  Result<std::shared_ptr<File>> open(std::string_view path, int flags, mode_t mode = 0);
  // The whole content ("open ..." or "read ..." failures).
  Result<std::string> readFile(std::string_view path);
  Result<FileInfo> stat(std::string_view path);   // follows links
  Result<FileInfo> lstat(std::string_view path);  // does not
  // Entries in ascending byte order of their names, without "." and "..".
  Result<std::vector<DirEntry>> readDir(std::string_view path);
  // Every link followed to the final target (realpath(3)); logical result.
  Result<std::string> realPath(std::string_view path);
  // The text of a symbolic link.
  Result<std::string> readLink(std::string_view path);
  // Shell-style pattern ("*", "?", "[...]"; "*" never matches "/"): the
  // existing matches in byte order; unreadable or missing directories give
  // no match; a malformed pattern fails.
  Result<std::vector<std::string>> glob(std::string_view pattern);
  // Makes the directory and every missing ancestor with `mode` (before the
  // umask), walked and made as safefile/safe_file.h says; an existing
  // directory is no failure.  A refused link reads "mkdir <dir>: symbolic
  // link in a directory that others may write".
  Error mkdirAll(std::string_view path, mode_t mode);
  // Opens a log file for appending as safefile/safe_file.h says, in one walk,
  // its missing directories made with `dirMode` and a missing file created
  // with `mode`.  A failure on the way reads "failed to create directory:
  // mkdir <dir>: ...", a refused file "open <path>: not a regular file" or
  // "open <path>: file has more than one link".
  Result<std::shared_ptr<File>> openForAppending(std::string_view path, mode_t mode, mode_t dirMode);
  // Opens a file for reading as safefile/safe_file.h says of a file read for
  // settings, none of its directories made; with `ownersChecked`, as for a
  // run of root, with ownUid() the user trusted beside root.  What cannot be
  // opened fails as "open <path>: <system text>" (with its errno); what is
  // refused, without an errno, as "read <path>: not a regular file", "read
  // <where>: symbolic link in a directory that others may write" or "read
  // <where>: owned or writable by another user".
  Result<std::shared_ptr<File>> openForReading(std::string_view path, bool ownersChecked);

  // The run's effective user (whose runs as root read strictly) and the
  // user whose files and links count as the run's own beside root's; both
  // geteuid() unless a test sets them (a test of a root run that is not
  // root itself makes its own files count as root's: setUsers(0, getuid())).
  uid_t effectiveUid() const;
  uid_t ownUid() const;
  void setUsers(uid_t effective, uid_t own);

  // Test hooks on a logical path (cleaned before use).
  void setHooks(std::string_view path, FileHooks hooks);
  void clearHooks(std::string_view path);

 private:
  std::string toLogical(std::string_view host) const;
  std::shared_ptr<const FileHooks> hooksFor(std::string_view path) const;

  std::string root_;  // as given, without a trailing slash
  bool usersSet_ = false;
  uid_t effective_ = 0;
  uid_t own_ = 0;
  std::string realRoot_;  // the root with its links resolved
  std::map<std::string, std::shared_ptr<const FileHooks>> hooks_;
};

}  // namespace qztk
