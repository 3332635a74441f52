// Thread cancellation held off for a scope.
//
// The only cancellation point of the library is the blocking poll of an event
// set's wait.  The guard of the C interface (src/c_guard.h) runs every
// exported function inside one of these scopes, and the wait runs inside one
// of its own that it lifts around its poll alone (CancelReopening): a
// cancellation requested of the calling thread stays pending there and acts
// at the caller's next cancellation point, so no unwind ever starts inside
// the library (where a noexcept function would end the process, or a lock or
// a half-built object would be left behind).  Code below the guard takes no
// scope of its own; only code that runs outside it does (a static destructor,
// the exported performance-monitor classes), and says so where it does.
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

    // The state the thread had when the scope was made.
    int previous() const noexcept { return previous_; }

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Inside a CancelDeferral of the same thread: for its own scope, the state
// that deferral found (the caller's, so a caller that disabled cancellation
// keeps it disabled); the deferral's state again when it ends, the
// cancellation unwind included.
class CancelReopening {
public:
    explicit CancelReopening(const CancelDeferral &held) noexcept { pthread_setcancelstate(held.previous(), &inner_); }
    ~CancelReopening() { pthread_setcancelstate(inner_, nullptr); }
    CancelReopening(const CancelReopening &) = delete;
    CancelReopening &operator=(const CancelReopening &) = delete;

private:
    int inner_ = PTHREAD_CANCEL_DISABLE;
};

}  // namespace qzsdk
