// Opening a file that a privileged process appends to (the library's log
// file, the programs' log files) or reads its settings from (the programs'
// configuration file) by a path that somebody else may have laid out.
//
// One rule for every such file, whoever opens it, kept here alone: the code
// that opens such a file through this one (internal/base/fs.h,
// internal/logger/logger.h, sdk/log.cpp) names the rule and gives only its
// own texts; include/qzml.h says it to the library's callers at
// qzmlLogSetConfiguration, README.md to the programs' users.
// - the path is walked one component at a time from a directory descriptor,
//   so every check holds for the directory that is actually used;
// - a symbolic link, on the way or where the file belongs, is followed only
//   when nobody but root and this process's user can have put it there: the
//   directory holding it belongs to one of them and others may not write to
//   it, or it is sticky and the link itself belongs to one of them.  A path
//   that the administrator links through directories of root keeps working
//   (/dev/stderr, /etc/alternatives); a link in a directory that other users
//   may write (mode 0777, a group's directory) stops the walk;
// - missing directories that the path names are made on the way, with
//   mkdirat, which follows no link; a directory that only a link's text names
//   is never made (a dangling link stays dangling); a path that ends in "/"
//   is refused before anything is made;
// - what is finally opened is what was looked at: the open follows no link
//   and does not wait (for a FIFO's other end, a line's carrier), and the
//   file is looked at again through the open descriptor.
//
// A log file is a regular file with one link, and after the open its name
// still names it with one link (a hard link to another file is refused, also
// one put there and swapped away again around the open); nothing is written
// or emptied before that holds.  A character device is a log file too where
// it stands in a directory that only root and the user may write (/dev/tty,
// /dev/kmsg, /dev/pts/N); it is opened without becoming the controlling
// terminal and is never emptied.  A link of /proc/<pid>/fd (/dev/stderr and
// /dev/stdout lead there) is the caller's own stream and is opened as the
// kernel follows it: a terminal, a pipe or a file.  Anything else (a FIFO, a
// socket, a block device) is refused.
//
// A file read for settings is a regular file; for a run of root every
// directory on the way and the file itself belong to root (or this user) and
// others may not write them (a sticky directory excepted, since whatever
// follows it is judged on its own), so that nobody else can put or change
// what root reads.
//
// Self-contained (the C library and the standard library only): the library
// and the programs compile it each into themselves.
#pragma once

#include <sys/types.h>

#include <string>

namespace qzsafe {

// Which missing directories on the way are made.
enum class MakeDirs {
    kNone,
    kLastLevel,  // only the last directory of the path; above it each one must exist
    kAll,
};

enum class Failure {
    kNone,
    kSystem,      // a system call failed with `err`
    kNotRegular,  // a FIFO, a socket or a device where no device may be
    kLinked,      // the file has more than one link (or its name no longer names it)
    kUnsafeLink,  // a symbolic link in a directory that others may write
    kForeign,     // owned by another user, or others may write it (ownersChecked)
};

// The text of a failure other than kSystem ("not a regular file", ...).
const char *failureText(Failure f);

struct Outcome {
    int fd = -1;           // the open file (or directory, for openDirectory); closed by the caller
    int readFd = -1;       // openFile with `alsoForReading`: the same file open for reading, or -1
    bool regular = false;  // openFile: a regular file (not a device, not a pipe), to count and to empty
    Failure failure = Failure::kNone;
    int err = 0;                 // for kSystem
    bool inDirectories = false;  // the failure was on the way to the file, not at the file
    std::string where;           // the path at which it failed, as the caller wrote it (under `root`)

    bool ok() const { return failure == Failure::kNone; }
};

// The user whose links and directories are trusted beside root's, when a walk
// names none: the process's effective user.
constexpr uid_t kEffectiveUser = static_cast<uid_t>(-1);

// Where a walk starts and how it creates.
struct Walk {
    // The directory that absolute paths (and absolute link targets) start
    // from: "" for "/"; a test directory that plays the root of the tree.
    // Relative paths start from the working directory.
    std::string root;
    MakeDirs makeDirs = MakeDirs::kNone;
    mode_t dirMode = 0755;  // before the umask
    uid_t user = kEffectiveUser;
    // openForReading: refuse a directory on the way, or the file, that a user
    // other than root and `user` owns or others may write.
    bool ownersChecked = false;
};

// The directory `path`, walked and made as above; on success `fd` is an
// O_PATH descriptor of it.
Outcome openDirectory(const std::string &path, const Walk &walk);

// The log file `path` open for appending (write-only, close-on-exec, a
// missing one created with `fileMode` before the umask), its directories
// walked and made as above.  With `alsoForReading`, `readFd` is the same
// regular file opened a second time for reading, or -1 when that open fails
// or no longer finds that file (the write descriptor stands).
Outcome openFile(const std::string &path, const Walk &walk, mode_t fileMode, bool alsoForReading = false);

// The file `path` open for reading (close-on-exec), none of its directories
// made: a regular file, or a directory (whose reading fails), never anything
// else; with `walk.ownersChecked` its owners and modes as above.
Outcome openForReading(const std::string &path, const Walk &walk);

// For tests only: the points between a look and what follows it, where a
// test hook may change the tree as a racing user would.  Not meant for any
// other use; no program sets it.
enum class Moment {
    kBeforeOpen,        // the name was looked at; the open comes next
    kAfterOpen,         // a log file was opened; it and its name are looked at again next
    kBeforeSecondOpen,  // the log file stands; its second open, for reading, comes next
};
void setTestHook(void (*hook)(Moment));

}  // namespace qzsafe
