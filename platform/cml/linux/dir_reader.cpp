/*
 * Walks a directory in batches: next() hands out pointers into the buffer and refills it with
 * getdents64 once its records are used up.
 */
#include "platform/cml/linux/dir_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>

#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// The kernel's 64-bit records are read as the C library's entries, as its own
// directory streams do.
static_assert(sizeof(((dirent *)nullptr)->d_ino) == 8 && offsetof(dirent, d_off) == 8 &&
                  offsetof(dirent, d_reclen) == 16 && offsetof(dirent, d_type) == 18 && offsetof(dirent, d_name) == 19,
              "dirent is the kernel's 64-bit directory record");

DirReader::DirReader(const std::string &path, HeldDir *from) { fd_.reset(Host::openDirectory(path, from)); }

DirReader::~DirReader() { fd_.reset(); }

const dirent *DirReader::next() {
    if (!fd_ || done_) return nullptr;
    if (pos_ >= len_) {
        ssize_t n;
        do {
            n = ::getdents64(fd_.get(), buf_, kRead);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // End and error both set done_, so later calls return null without another read.
            done_ = true;
            return nullptr;
        }
        len_ = static_cast<size_t>(n);
        pos_ = 0;
    }
    const auto *e = reinterpret_cast<const dirent *>(buf_ + pos_);
    // Records vary in length: one at offset 0 with d_reclen 24 puts the next at 24.
    pos_ += e->d_reclen;
    return e;
}

}  // namespace qzmp::linux_
