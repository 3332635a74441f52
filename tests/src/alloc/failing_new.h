// Global operator new and delete of this test executable, replaced (every
// form: plain, array, nothrow, aligned, and the matching deletes) by malloc
// and free, so that AddressSanitizer and LeakSanitizer still see every block,
// with a counter of the calling thread's allocations: while armed, the n-th
// allocation of the thread fails (the throwing forms throw std::bad_alloc, the
// nothrow forms return null); every later one succeeds.
//
//   failing_new::arm(3);          // the third allocation from here on fails
//   code = qzmlDeviceGetName(...);
//   bool hit = failing_new::failed();
//   uint64_t count = failing_new::disarm();
//
// Other threads are never counted nor failed.
#pragma once

#include <cstdint>

namespace failing_new {

// Counts from zero; the `failAt`-th allocation fails (0: none does, the
// allocations are only counted).
void arm(uint64_t failAt);
// Stops counting and failing; the allocations counted since arm().
uint64_t disarm();
// Whether the allocation armed to fail was reached.
bool failed();

// While one lives, the thread's allocations are neither counted nor failed:
// what the simulated hardware and kernel do on the library's behalf is no
// allocation of the library.
// The same as free functions, for a scope that a C library runs around its
// calls: every enter() is matched by one leave() on the same thread.
void enterPause();
void leavePause();

class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;
};

}  // namespace failing_new
