/*
 * Tracks one current scope per thread: the outermost registers and later clears itself, nested
 * ones change nothing, and Suspend hides it until destroyed.
 */
#include "platform/cml/linux/startup_scope.h"

namespace qzmp::linux_ {

namespace {

thread_local StartUpScope *tCurrent = nullptr;

}  // namespace

StartUpScope::StartUpScope() : outer_(tCurrent == nullptr) {
    if (outer_) tCurrent = this;
}

StartUpScope::~StartUpScope() {
    if (outer_) tCurrent = nullptr;
}

StartUpScope *StartUpScope::current() { return tCurrent; }

StartUpScope::Suspend::Suspend() : saved_(tCurrent) { tCurrent = nullptr; }

StartUpScope::Suspend::~Suspend() { tCurrent = saved_; }

}  // namespace qzmp::linux_
