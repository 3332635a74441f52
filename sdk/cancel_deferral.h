// Thread cancellation held off for a scope.
//
// The only cancellation point of the library is the blocking poll of an event
// set's wait.  Every other place where the library reaches a system or C
// library call that POSIX makes a cancellation point (open, close, read,
// write, nanosleep, waitpid, stream reads and writes, ...) runs inside one of
// these scopes: a cancellation requested of the calling thread stays pending
// there and acts at the caller's next cancellation point, so no unwind ever
// starts inside the library (where a noexcept function would end the process,
// or a lock or a half-built object would be left behind).
//
// Scopes nest; each puts back the state it found.  A scope belongs to the
// thread that made it and ends on it.  pthread_setcancelstate is no
// cancellation point, and a pending request does not act when the state goes
// back to enabled: the next cancellation point sees it.
#pragma once

#include <pthread.h>

namespace qzsdk {

class CancelDeferral {
public:
    CancelDeferral() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancelDeferral() { pthread_setcancelstate(previous_, nullptr); }
    CancelDeferral(const CancelDeferral &) = delete;
    CancelDeferral &operator=(const CancelDeferral &) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace qzsdk
