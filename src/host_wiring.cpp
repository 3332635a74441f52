// The performance-monitor engine takes its paths, pauses and clock from the library's
// host seam: one path map, one sleeper and one clock for the whole library, so that a
// test or the simulated node that installs a host view moves the engine with it.  The
// engine cannot see the seam itself; its hooks are set here, where both are visible.
//
// Each hook asks the seam at the call, not at install, so a view installed later (and
// replaced any number of times) is followed with no further step.  A run of the engine's
// work that takes the seam's kernel I/O once for its pauses and clock is an EnginePauses
// (src/engine_pauses.h), handed down the engine's calls.
#include <cerrno>
#include <ctime>

#include "platform/cml/linux/host.h"
#include "sdk/cancel_deferral.h"
#include "src/engine_pauses.h"
#include "src/pfm/platform/pfm_host.h"

namespace qzml {
namespace {

using qzmp::linux_::FsUse;
using qzmp::linux_::Host;

std::string enginePath(const std::string &logical, pfm::host::PathUse use) {
    return Host::hostPath(logical, use == pfm::host::PathUse::List ? FsUse::List : FsUse::Device);
}

// An interrupted sleep goes on with the time that remained.
void sleepOn(qzmp::linux_::KernelIo &io, uint64_t nanoseconds) {
    timespec left{static_cast<time_t>(nanoseconds / 1000000000u), static_cast<long>(nanoseconds % 1000000000u)};
    timespec rest{};
    while (io.nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
}

void engineSleep(uint64_t nanoseconds) {
    // One kernel I/O for the whole pause, even if the view is replaced meanwhile.
    const qzsdk::CancelDeferral deferral;  // the engine's exported classes run outside the C guard
    sleepOn(*Host::kernelIo(), nanoseconds);
}

uint64_t engineNowMs() { return Host::kernelIo()->nowMs(); }

constexpr pfm::host::Hooks kEngineHooks{enginePath, engineSleep, engineNowMs};

}  // namespace

EnginePauses::EnginePauses() : io_(Host::kernelIo()) {}

void EnginePauses::pause(uint64_t nanoseconds) const { sleepOn(*io_, nanoseconds); }

uint64_t EnginePauses::nowMs() const { return io_->nowMs(); }

}  // namespace qzml

// Installs the engine's hooks at load.  The variable is named on the link line of every
// program that links the library's archive (src/CMakeLists.txt), so this file, and with
// it the initialiser, is never left out of a static link; it is hidden like the rest of
// the library's internals.
extern "C" const bool qz_engine_host_wiring = (pfm::host::installHooks(&qzml::kEngineHooks), true);
