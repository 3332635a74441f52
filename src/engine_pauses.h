// The performance-monitor engine's pauses of one run, such as the ring reads of one
// sample, through one kernel I/O of the library's host seam: the one installed when the
// run opens, as each single pause takes the one installed when it begins (see
// src/host_wiring.cpp).  The engine's clock (PfmEngine::nowMs) is read from the same
// kernel I/O while the run lives.  Thread cancellation is held off for the run, as it is
// for a single pause.  Runs nest, each putting back the one it found; one owner on one
// thread.  A run holds a reference to its kernel I/O for its length.
//
//   EnginePauses pauses;                 // takes the kernel I/O
//   dumper.dumpInstance(cell, ...);      // its 100 us pause is the run's
//   engine.nowMs();                      // and so is the clock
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

    // The kernel I/O of the calling thread's innermost run; null when none lives.
    static qzmp::linux_::KernelIo *kernelIo() noexcept;

private:
    qzsdk::CancelDeferral deferral_;                // the engine's exported classes run outside the C guard
    std::shared_ptr<qzmp::linux_::KernelIo> held_;
    qzmp::linux_::KernelIo *io_;
    pfm::host::PauseRun run_;
    EnginePauses *previous_;
};

}  // namespace qzml
