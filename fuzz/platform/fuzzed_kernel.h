// A kernel I/O that answers every ioctl and mapping of the library with the
// fuzzer's bytes, and the reader that hands those bytes out.
//
// Each ioctl takes one control byte from the stream:
//   low two bits 0 or 1   the call succeeds; the reply bytes follow and overwrite the
//                         argument from its start (a stream that runs dry leaves the
//                         rest of the argument as the library wrote it: a short reply)
//   low two bits 2        the call fails with -1 and the errno of the next byte
//   low two bits 3        the call returns the control byte's upper bits (a driver
//                         status such as a busy mailbox) and writes nothing
// The argument's length is what the library says it is: the size field of a fixed-
// size request code, or the length word of a protocol-1 frame.  A request that
// names a reply buffer of the caller's (the render node's descriptor form: the
// buffer's length word at 8, its address at 32) has that buffer filled from the
// stream first, up to the length the library gave, then the descriptor.  A mapping is a fresh
// buffer of the asked length filled from the stream.  Sleeps return at once; nothing
// reaches a real device.
#pragma once

#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_pdu.h"
#include "platform/cml/linux/ap/render/render_kernel_accessor.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"

namespace qzfuzz {

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    size_t left() const { return left_; }
    uint8_t u8() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    // Copies up to `n` bytes to `out`; returns how many.
    size_t take(void *out, size_t n) {
        n = std::min(n, left_);
        if (n) std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return n;
    }
    // A field: a length byte and that many bytes (fewer where the stream runs dry).
    std::string field() {
        std::string text(u8(), '\0');
        text.resize(take(text.data(), text.size()));
        return text;
    }
    // A plain value made of the next bytes (zero where the stream runs dry).
    template <typename T>
    T value() {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        uint8_t raw[sizeof(T)] = {};
        take(raw, sizeof raw);
        std::memcpy(&v, raw, sizeof v);
        return v;
    }

private:
    const uint8_t *p_;
    size_t left_;
};

// A file name from the input's next field: never empty, ".", ".." nor holding
// '/' or NUL, so that it names one entry of the directory it is made in.
inline std::string fileName(Bytes &in) {
    std::string n = in.field();
    for (char &c : n)
        if (c == '/' || c == '\0') c = '_';
    if (n.empty() || n == "." || n == "..") n = "x" + n;
    return n;
}

// The length of the argument of `request` as the library laid it out.
inline size_t argumentBytes(unsigned long request, const void *arg) {
    if (request == qzmp::linux_::kMkisPduIoctl) {
        const auto *frame = static_cast<const uint8_t *>(arg);
        return qzmp::linux_::kPduHeaderBytes + qzmp::linux_::getU32(frame, qzmp::linux_::kPduLength);
    }
    return _IOC_SIZE(request);
}

class FuzzedKernel final : public qzmp::linux_::KernelIo {
public:
    static constexpr size_t kMaxMapping = 1 << 20;

    explicit FuzzedKernel(Bytes &in) : in_(in) {}
    ~FuzzedKernel() override {
        for (auto &[p, len] : maps_) std::free(p);
    }

    int open(const std::string &, int) override { return nextFd_++; }
    int close(int) override { return 0; }
    int ioctl(int, unsigned long request, void *arg) override {
        ++ioctls_;
        if (in_.empty()) {
            errno = EIO;
            return -1;
        }
        const uint8_t control = in_.u8();
        switch (control & 3) {
        case 2: errno = in_.u8(); return -1;
        case 3: return control >> 2;
        default:
            fillReplyBuffer(request, arg);
            in_.take(arg, argumentBytes(request, arg));
            return 0;
        }
    }
    void *mmap(void *, size_t length, int, int, int, off_t) override {
        if (length == 0 || length > kMaxMapping) return MAP_FAILED;
        void *p = std::calloc(1, length);
        if (p == nullptr) return MAP_FAILED;
        in_.take(p, length);
        maps_[p] = length;
        return p;
    }
    int munmap(void *addr, size_t length) override {
        const auto it = maps_.find(addr);
        if (it == maps_.end() || it->second != length) {
            std::fprintf(stderr, "munmap of %p (%zu bytes) that was not mapped so\n", addr, length);
            std::abort();
        }
        std::free(it->first);
        maps_.erase(it);
        return 0;
    }
    int nanosleep(const timespec *, timespec *) override { return 0; }
    uint64_t nowMs() override { return now_ += 10; }

    size_t mappings() const { return maps_.size(); }
    size_t ioctls() const { return ioctls_; }

private:
    void fillReplyBuffer(unsigned long request, const void *arg) {
        if (request != qzmp::linux_::RkiGetVpuInfoV2::kRequest) return;
        const auto *desc = static_cast<const uint8_t *>(arg);
        uint32_t length = 0;
        uint64_t address = 0;
        std::memcpy(&length, desc + 8, sizeof length);
        std::memcpy(&address, desc + 32, sizeof address);
        if (address != 0) in_.take(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), length);
    }

    Bytes &in_;
    int nextFd_ = 100;
    size_t ioctls_ = 0;
    uint64_t now_ = 1700000000000ull;
    std::map<void *, size_t> maps_;
};

// Installs a kernel for the scope of one input, under the file-system view and
// program runner installed before (production, or a simulated node's).
class KernelScope {
public:
    explicit KernelScope(std::shared_ptr<qzmp::linux_::KernelIo> kernel)
        : previous_(qzmp::linux_::detail::currentHost()) {
        auto parts = previous_;
        parts.kernel = std::move(kernel);
        qzmp::linux_::detail::installHost(parts);
    }
    ~KernelScope() { qzmp::linux_::detail::installHost(previous_); }
    KernelScope(const KernelScope &) = delete;
    KernelScope &operator=(const KernelScope &) = delete;

private:
    qzmp::linux_::detail::HostParts previous_;
};

// Every log line is formatted (fuzzed values included) and dropped.
inline void logEverything() {
    static const bool once = [] {
        auto &log = qzsdk::logger();
        log.callback.callback.store([](const char *, uint32_t) {});
        log.callback.threshold.store(qzsdk::LOG_TRACE);
        return true;
    }();
    (void)once;
}

}  // namespace qzfuzz
