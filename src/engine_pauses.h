// The performance-monitor engine's pauses of one run, such as the ring reads of one
// sample, through one kernel I/O of the library's host seam: the one installed when the
// run opens, as each single pause takes the one installed when it begins (see
// src/host_wiring.cpp).  Thread cancellation is held off for the run, as it is for a
// single pause.  One owner on one thread.
//
//   EnginePauses pauses;                 // takes the kernel I/O
//   dumper.dumpInstance(cell, ...);      // its 100 us pause is the run's
#pragma once

#include <memory>

#include "platform/cml/linux/host.h"
#include "sdk/cancel_deferral.h"
#include "src/pfm/platform/pfm_host.h"

namespace qzml {

class EnginePauses {
public:
    EnginePauses();
    ~EnginePauses();
    EnginePauses(const EnginePauses &) = delete;
    EnginePauses &operator=(const EnginePauses &) = delete;

private:
    qzsdk::CancelDeferral deferral_;  // the engine's exported classes run outside the C guard
    std::shared_ptr<qzmp::linux_::KernelIo> io_;
    pfm::host::PauseRun run_;
};

}  // namespace qzml
