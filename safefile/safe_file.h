// Opening a file that a privileged process appends to (the library's log
// file, the programs' log files) by a path that somebody else may have laid
// out.
//
// One rule for every such file, whoever opens it:
// - the path is walked one component at a time from a directory descriptor,
//   so every check holds for the directory that is actually used;
// - a symbolic link on the way is followed only when nobody but root and this
//   process's user can have put it there: the directory holding it belongs to
//   one of them and others may not write to it, or it is sticky and the link
//   itself belongs to one of them.  A path that the administrator links
//   through directories of root keeps working; a link in a directory that
//   other users may write (mode 0777, a group's directory) stops the walk;
// - missing directories that the path names are made on the way, with
//   mkdirat, which follows no link; a directory that only a link's text names
//   is never made (a dangling link stays dangling);
// - the file itself is never a link (its last component is not followed),
//   is a regular file (a FIFO, a device, a socket or a directory is refused,
//   and nothing blocks on the way: the open does not wait for a FIFO's reader)
//   and has one link only (a hard link to another file is refused).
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
    kNotRegular,  // a FIFO, a device or a socket where the file belongs
    kLinked,      // the file has more than one link
    kUnsafeLink,  // a symbolic link in a directory that others may write
};

// The text of a failure other than kSystem ("not a regular file", ...).
const char *failureText(Failure f);

struct Outcome {
    int fd = -1;      // the open file (or directory, for openDirectory); closed by the caller
    int readFd = -1;  // openFile with `alsoForReading`: the same file open for reading, or -1
    Failure failure = Failure::kNone;
    int err = 0;                 // for kSystem
    bool inDirectories = false;  // the failure was on the way to the file, not at the file
    std::string where;           // the path at which it failed, as the caller wrote it (under `root`)

    bool ok() const { return failure == Failure::kNone; }
};

// Where a walk starts and how it creates.
struct Walk {
    // The directory that absolute paths (and absolute link targets) start
    // from: "" for "/"; a test directory that plays the root of the tree.
    // Relative paths start from the working directory.
    std::string root;
    MakeDirs makeDirs = MakeDirs::kNone;
    mode_t dirMode = 0755;  // before the umask
};

// The directory `path`, walked and made as above; on success `fd` is an
// O_PATH descriptor of it.
Outcome openDirectory(const std::string &path, const Walk &walk);

// The file `path` open for appending (write-only, close-on-exec, created with
// `fileMode` before the umask), its parent directory walked and made as
// above.  With `alsoForReading`, `readFd` is the same file opened a second
// time for reading, or -1 when that open fails (the write descriptor stands).
Outcome openFile(const std::string &path, const Walk &walk, mode_t fileMode, bool alsoForReading = false);

}  // namespace qzsafe
