// A file descriptor with one owner, closed when the owner goes: held from the
// moment of the open, so a throw between the open and the descriptor's keeper
// (memory running out on the way) closes it rather than leaking it.
//
//   UniqueFd fd(Host::open(path, O_RDONLY));
//   if (!fd) return false;
//   ... everything that may throw ...
//   keeper.fd = fd.release();
#pragma once

namespace qzmp::linux_ {

// close(2) through the host seam (Host::close).
int closeDescriptor(int fd) noexcept;

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor on: the owner closes nothing any more.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) closeDescriptor(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace qzmp::linux_
