// The entries of one directory, read straight from the kernel into a buffer
// that lives with the reader: an open, the reads and a close, with neither the
// status call nor the heap buffer of a directory stream.  Entries come in the
// order the directory stream would give them, with the same names and types.
//
//   DirReader d(path);
//   if (!d.isOpen()) ... errno tells why ...
//   while (const dirent *e = d.next()) ...
#pragma once

#include <dirent.h>

#include <cstddef>
#include <string>

#include "platform/cml/linux/unique_fd.h"

namespace qzmp::linux_ {

class HeldDir;

class DirReader {
public:
    // Opens `path` (a logical path) through the host seam, walked from `from`
    // when one is given; on failure the reader is closed and errno is that of
    // the open.
    explicit DirReader(const std::string &path, HeldDir *from = nullptr);
    ~DirReader();
    DirReader(const DirReader &) = delete;
    DirReader &operator=(const DirReader &) = delete;

    bool isOpen() const noexcept { return static_cast<bool>(fd_); }
    // The next entry, or null at the end and after a failed read.  The entry
    // stays valid until the next call.
    const dirent *next();

private:
    static constexpr size_t kRead = 8192;

    UniqueFd fd_;
    size_t len_ = 0;
    size_t pos_ = 0;
    bool done_ = false;
    // One read's worth, and room behind it for a whole `dirent`, so that even
    // the last record can be read as one.
    alignas(dirent) char buf_[kRead + sizeof(dirent)];
};

}  // namespace qzmp::linux_
