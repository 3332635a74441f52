// A simulated WB2 GPU whose performance monitor samples group 1, for the sample's
// benchmark and the instruction measure.  The engine runs against the fake user-mode
// driver library and its fake firmware, loaded by its path in the build tree
// (QZ_BENCH_DRIVER_LIBRARY); the node's pauses return at once.
//
//   qzbench::PfmNode node;
//   if (const char *failed = node.open(1)) ...;  // one core: 8 cells
//   node.pushSamples();                          // untimed, before each sample
//   qzmlPfmSampleGet(node.device, node.sample);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/qzml.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace qzbench {

class PfmNode {
public:
    static constexpr uint32_t kStride = 512;  // bytes of one sample of the group's cells

    PfmNode();
    ~PfmNode();
    PfmNode(const PfmNode &) = delete;
    PfmNode &operator=(const PfmNode &) = delete;

    // Lays out one GPU whose render node reports `cores` cores (8 cells each),
    // opens the library and the device, allocates a sample and starts the
    // monitor on group 1: null, or what failed.  An engine factory set before
    // (qzml::setPfmEngineFactory) makes the monitor's engine.
    const char *open(unsigned cores);
    // The cells the fake firmware samples.
    int cells() const;
    // Writes one sample of the group into every cell's ring, as the firmware
    // does once per sampling period: the counter 100, the cycles 2000.
    void pushSamples() const;
    // The bytes of one such sample.
    const std::vector<unsigned char> &written() const { return written_; }

    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlPfmSample *sample = nullptr;

private:
    struct Firmware;

    std::shared_ptr<qzsim::MiscNodeKernel> kernel_ = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node_{qzsim::Node::Loaded, false};
    std::unique_ptr<Firmware> firmware_;
    std::vector<unsigned char> written_;
    bool started_ = false;
};

}  // namespace qzbench
