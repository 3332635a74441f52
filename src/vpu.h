// The video-engine component of an API device.
//
// The engine is a set of cores, each a decoder (type 0), an encoder (type 1)
// or of another kind.  The constructor reads the static description of every
// core once from the device's video feature and sorts the cores into three
// groups; capacities and the maximum clock are answered from that table
// alone, while utilisation, clock, session states and session metrics are
// asked of the kernel at every call and read against the table.
//
// Sessions of a group are numbered from 0 across its cores in core order,
// each core giving as many numbers as its maximum session count.  The
// showcase core (the first encoder, else core 0) stands for the whole engine
// where one clock is reported.
//
// Every operation writes its return code to its last argument on every path
// and returns 0, the zero record or an empty list after a failure.  The table
// is written only while the object is built, so operations may run on several
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/core_model_cmds.h"
#include "src/device_component.h"

namespace qzmp {
class VpuFeatObj;
}  // namespace qzmp

namespace qzml {

class Vpu : public DeviceComponent {
public:
    // One group of cores: their indices in ascending order and the sums of
    // their thread counts and maximum session counts (plain 32-bit sums).
    struct CoreGroup {
        std::vector<uint32_t> coreIdxs;
        uint32_t threadTotal = 0;
        uint32_t maxInstTotal = 0;
    };

    // The cores recorded at construction.  The position in `cores` is the
    // core index that every per-core kernel list uses.
    struct CoreTable {
        std::shared_ptr<qzmp::VpuFeatObj> featObj;  // empty: no video feature
        std::vector<qzmp::VpuCoreSpecData> cores;
        CoreGroup encoders;
        CoreGroup decoders;
        CoreGroup others;
    };

    // Never fails towards the caller: a failure is logged and leaves an
    // object that answers with return codes.
    Vpu(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType);
    ~Vpu() override;

    virtual QzmlVpuUtilization getUtilization(QzmlReturn *code);
    // The clock of the showcase core as the kernel reports it.
    virtual uint32_t getClock(QzmlReturn *code);
    // The maximum clock of the showcase core from the table.
    virtual uint32_t getMaxClock(QzmlReturn *code);
    virtual uint32_t getEncodeCapacity(QzmlReturn *code);
    virtual uint32_t getDecodeCapacity(QzmlReturn *code);
    // One entry per session of the group: 1 active, 0 free.
    virtual std::vector<uint32_t> getEncoderSessionStates(QzmlReturn *code);
    virtual std::vector<uint32_t> getDecoderSessionStates(QzmlReturn *code);
    virtual QzmlVpuSessionMetrics getEncoderSessionMetrics(uint32_t sessionId, QzmlReturn *code);
    virtual QzmlVpuSessionMetrics getDecoderSessionMetrics(uint32_t sessionId, QzmlReturn *code);

    uint32_t getShowcaseIdx() const;
    // (core index, slot within the core) of a session of the group; (0, 0)
    // whenever the code is not 0, 3 for a session beyond the group.
    std::pair<uint32_t, uint32_t> getIdxBySessionId(const CoreGroup &group, uint32_t sessionId, QzmlReturn *code) const;
    QzmlVpuSessionMetrics getSessionMetrics(const CoreGroup &group, uint32_t sessionId, QzmlReturn *code) const;
    std::vector<uint32_t> getSessionStates(const CoreGroup &group, QzmlReturn *code) const;

    const CoreTable &coreTable() const { return coreTable_; }

private:
    // False with *code set when the feature is missing (4, logged under
    // `operation`) or no core was recorded (999, logged).
    bool ready(const char *operation, QzmlReturn *code) const;

    CoreTable coreTable_;
    std::string modelName_;  // read by getMaxClock only
};

}  // namespace qzml
