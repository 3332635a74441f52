// The performance-monitor engine's pauses and clock for one run of its work, such as one
// sample: every pause and every reading of the clock of the run goes to the kernel I/O of
// the library's host seam that was installed when the run began, which it holds for its
// length, so a view replaced meanwhile changes nothing of the run.  It reaches the engine
// as a parameter of the calls that pause or read the clock (pfm::host::Pauses).  It runs
// below the C guard, which holds thread cancellation off.
//
//   const EnginePauses pauses;               // takes the kernel I/O
//   engine.sampleCells(sample, 0, pauses);   // each 100 us read pause is the run's
//   engine.nowMs(pauses);                    // and so is the clock
#pragma once

#include <memory>

#include "platform/cml/linux/host.h"
#include "src/pfm/platform/pfm_host.h"

namespace qzml {

class EnginePauses final : public pfm::host::Pauses {
public:
    EnginePauses();
    EnginePauses(const EnginePauses &) = delete;
    EnginePauses &operator=(const EnginePauses &) = delete;

    // A nanosleep of the kernel I/O, resumed with the time that remained after an
    // interruption.
    void pause(uint64_t nanoseconds) const override;
    uint64_t nowMs() const override;

private:
    const std::shared_ptr<qzmp::linux_::KernelIo> io_;
};

}  // namespace qzml
