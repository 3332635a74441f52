// A shared (or weak) pointer that one thread may replace while others take
// copies of it.
//
// The standard library's atomic shared pointer of this toolchain releases its
// internal lock with relaxed ordering after a load, so a load and a later
// store are not ordered against each other (the thread sanitizer reports it,
// rightly).  This slot takes a short spin lock with acquire and release
// ordering instead; the old pointer is released after the lock, so no
// destructor ever runs under it.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace qzsdk {

// A lock held for one reference-count change: spin, and let other threads run
// while it is taken.  Taking it is one atomic exchange, leaving it one store.
class SpinFlag {
public:
    void lock() const {
        while (busy_.test_and_set(std::memory_order_acquire))
            while (busy_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() const { busy_.clear(std::memory_order_release); }

private:
    mutable std::atomic_flag busy_;  // clear from the start
};

template <typename Ptr>
class PointerSlot {
public:
    constexpr PointerSlot() noexcept = default;
    explicit PointerSlot(Ptr value) : value_(std::move(value)) {}
    PointerSlot(const PointerSlot &) = delete;
    PointerSlot &operator=(const PointerSlot &) = delete;

    Ptr load() const {
        busy_.lock();
        Ptr copy = value_;
        busy_.unlock();
        return copy;
    }

    // For a slot of a weak pointer: a shared pointer to the object while it lives, made
    // under the lock from the slot's own pointer (no copy of the weak one to make and
    // drop).  Nothing is released under the lock: a failed lock holds nothing.
    auto lock() const {
        busy_.lock();
        auto held = value_.lock();
        busy_.unlock();
        return held;
    }

    void store(Ptr value) {
        busy_.lock();
        value_.swap(value);
        busy_.unlock();
        // `value` now holds the previous pointer and releases it here.
    }

private:
    SpinFlag busy_;
    Ptr value_;
};

template <typename T>
using SharedSlot = PointerSlot<std::shared_ptr<T>>;
template <typename T>
using WeakSlot = PointerSlot<std::weak_ptr<T>>;

}  // namespace qzsdk
