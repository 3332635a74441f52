/*
 * Replaces the executable's global operator new and delete so that one chosen allocation of a
 * thread can fail. The new forms go through allocate() or allocateAligned(), which first ask
 * admit(); it alone counts and decides, from the per-thread state that arm(), disarm() and the
 * pause calls change. The deletes ignore that state and call free().
 */
#include "tests/src/alloc/failing_new.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace failing_new {

namespace {

struct State {
    bool armed = false;
    bool failed = false;
    unsigned paused = 0;
    uint64_t count = 0;
    uint64_t failAt = 0;
};

// constinit rules out a dynamic initializer, so operator new can read this on a thread's very
// first allocation.
constinit thread_local State t;

// False when this allocation is the one armed to fail.
bool admit() {
    if (!t.armed || t.paused != 0) return true;
    // With failAt 3, counts 1 and 2 pass, 3 fails and 4 passes again, since only equality fails.
    if (++t.count != t.failAt) return true;
    t.failed = true;
    return false;
}

void *allocate(std::size_t size) {
    if (!admit()) return nullptr;
    // malloc(0) may return null, which the throwing forms would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void *allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (!admit()) return nullptr;
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign refuses alignments below the pointer size: 4 becomes 8 on a 64-bit platform.
    if (align < sizeof(void *)) align = sizeof(void *);
    void *p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) return nullptr;
    return p;
}

}  // namespace

void arm(uint64_t failAt) {
    t.count = 0;
    t.failAt = failAt;
    t.failed = false;
    t.armed = true;
}

// Leaves `failed` and the count alone, so failed() still answers until the next arm().
uint64_t disarm() {
    t.armed = false;
    return t.count;
}

bool failed() { return t.failed; }

// A depth, not a flag: leaving an inner pause keeps the outer one in force. arm() does not reset
// it.
void enterPause() { ++t.paused; }
void leavePause() { --t.paused; }

Pause::Pause() { enterPause(); }
Pause::~Pause() { leavePause(); }

}  // namespace failing_new

using failing_new::allocate;
using failing_new::allocateAligned;

void *operator new(std::size_t size) {
    if (void *p = allocate(size)) return p;
    // No new-handler loop: a retry would pass admit() again, be counted twice and succeed.
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t alignment) {
    if (void *p = allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    if (void *p = allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(size, alignment);
}

// free() takes blocks of malloc and posix_memalign alike, so no delete needs the size or
// alignment.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
