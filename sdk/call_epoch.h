// Objects borrowed for the length of a call.
//
// A call that reads objects which another thread may retire meanwhile (the
// API objects behind handles, a device's access point) runs inside a
// CallSection and reads them through plain pointers, without taking a
// reference.  Whoever retires such an object first makes it unreachable for
// new calls, then waits in CallEpoch::synchronize() until every section that
// began before has ended, and only then frees it.
//
// The outermost section of a thread costs two atomic operations when the
// process has more than one thread, none while it has one: then no other
// thread can retire anything meanwhile.  Sections nest at no cost.  A section
// must not wait for a lock under which another thread synchronizes.
#pragma once

#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qzsdk {

class CallEpoch {
public:
    static void enter() noexcept {
        if (tDepth_++ != 0) return;
        if (__libc_single_threaded != 0) {
            tCounted_ = 0;
            return;
        }
        const uint32_t phase = phase_.load(std::memory_order_seq_cst) & 1u;
        sections_[phase].count.fetch_add(1, std::memory_order_seq_cst);
        tCounted_ = 1u | (phase << 1);
    }
    static void leave() noexcept {
        if (--tDepth_ != 0) return;
        if (tCounted_ != 0) sections_[tCounted_ >> 1].count.fetch_sub(1, std::memory_order_seq_cst);
        if (tDeferred_) dropDeferred();
    }
    static bool inSection() noexcept { return tDepth_ != 0; }

    // Returns once every section that began before the call has ended.  Not
    // inside a section of this thread, nor under a lock that a section may
    // wait for.
    static void synchronize() noexcept;
    // Frees `object` (drops this reference) once no section may still borrow
    // it: at once after synchronize(), or, inside a section of this thread,
    // after that section.
    static void release(std::shared_ptr<const void> object);

private:
    struct alignas(64) Count {
        std::atomic<uint64_t> count{0};
    };
    static void dropDeferred() noexcept;

    static std::atomic<uint32_t> phase_;
    static Count sections_[2];
    // This thread's nesting depth; the phase its outermost section counted
    // under (bit 1) and whether it counted (bit 0); whether it released
    // anything inside it.
    [[gnu::tls_model("initial-exec")]] static constinit thread_local uint32_t tDepth_;
    [[gnu::tls_model("initial-exec")]] static constinit thread_local uint32_t tCounted_;
    [[gnu::tls_model("initial-exec")]] static constinit thread_local bool tDeferred_;
};

// One section, from its construction to its destruction.
class CallSection {
public:
    CallSection() noexcept { CallEpoch::enter(); }
    ~CallSection() { CallEpoch::leave(); }
    CallSection(const CallSection &) = delete;
    CallSection &operator=(const CallSection &) = delete;
};

}  // namespace qzsdk
