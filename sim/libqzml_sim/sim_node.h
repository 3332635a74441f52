// A simulated node of N GPUs of mixed chip families with plausible readings,
// laid out in a temporary directory and installed as the library's host for
// as long as the object lives.
//
//   qzdemo::SimulatedNode node(4);   // GPUs 0..3: A30, X200, W20, X100
//   qzmlLibraryInit(&library);       // finds the four GPUs
//
// The same layout serves the demo (through the sim build of the library) and
// the benchmarks (linked with the library's core directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qzsim {
class Node;
class MiscNodeKernel;
class GpuModel;
class PcieModel;
}  // namespace qzsim

namespace qzdemo {

class NodeControls;

// What one simulated GPU answers; the values the demo table shows.
struct GpuProfile {
    const char *name;  // the driver's board name
    unsigned family;   // chip family (high byte of the device id)
    uint16_t deviceId;
    uint64_t memoryBytes;  // total device memory
    uint64_t memoryUsedBytes;
    double temperature;    // degrees
    uint64_t clockHz;      // the highest of the GPU clock domains
    uint16_t maxClockMhz;  // 0: the chip does not report it
    uint32_t power;        // board power, as the driver reports it
    uint32_t utilization;  // percent
};

class SimulatedNode {
public:
    explicit SimulatedNode(unsigned gpus);
    ~SimulatedNode();
    SimulatedNode(const SimulatedNode &) = delete;
    SimulatedNode &operator=(const SimulatedNode &) = delete;

    unsigned gpuCount() const { return static_cast<unsigned>(profiles_.size()); }
    // The profile of GPU `index` (PCI bus 0x3b + index, misc node qzgpu.<index>).
    const GpuProfile &profile(unsigned index) const { return profiles_.at(index); }
    // The UUID the driver reports for GPU `index`, as text.
    std::string uuid(unsigned index) const;
    // The PCI address of GPU `index`, as sysfs names it.
    std::string pciAddress(unsigned index) const;

    // Lays out `perGpu` mediated-device types below every GPU: qzgpu-1 to
    // qzgpu-<perGpu>, named "QZV <n>Q", each with free instances.  A node
    // without the call offers none.
    void offerVirtTypes(unsigned perGpu);

    qzsim::MiscNodeKernel &kernel() { return *kernel_; }
    // The values GPU `index` answers from; a change shows in its next answer.
    qzsim::GpuModel &model(unsigned index) { return *models_.at(index); }
    const std::string &root() const;

    // Writes one message of the kernel's event report into the event file of
    // GPU `index`, as the driver does when an event happens; true when all of
    // it was written.  The node holds the writing end of every event file for
    // as long as it lives, so that a reader waits on it as on a host's event
    // file (a FIFO without a writer would report a hang-up instead).
    bool reportEvent(unsigned index, const void *message, size_t size) const;

    // Reports an event of `type` on GPU `index` as the driver does: one
    // message of the kernel's event report with the GPU's UUID and an xid
    // record (version 1, stamped with the current second of the host's
    // clock) whose driver bytes are `size` bytes of `data` followed by zeros.
    // False for a GPU not on the node or unbound, a type that does not fit
    // the message's 24 bits, more data than the record holds, or a full file.
    static constexpr size_t kEventDataBytes = 144;
    bool raiseEvent(unsigned index, uint32_t type, const void *data, size_t size) const;

    // Takes GPU `index` from the PCI driver (its link in the driver directory
    // and its own driver link go) and gives it back, as unbind and bind of
    // the driver do; its misc node and files stay.  False for a GPU not on
    // the node, or one already so.  The driver's event files follow the bound
    // GPUs: /proc/driver/vesk/gpuNN is the directory of the bound GPU at
    // position NN, in node order, and an unbound GPU has none (nor does it
    // raise events).
    bool unbind(unsigned index);
    bool bind(unsigned index);

    // Puts the node's controls between the library and the misc nodes, from
    // now on (made on the first call; see node_controls.h).
    NodeControls &controls();

private:
    void closeEventWriters();
    // The driver's event directory of the bound GPU at `position`.
    std::string eventDir(unsigned position) const;
    // Puts each GPU's event directory where the driver has it for the GPUs bound now.
    void layOutEventDirs();

    std::shared_ptr<qzsim::MiscNodeKernel> kernel_;
    std::unique_ptr<qzsim::Node> node_;
    std::vector<std::shared_ptr<qzsim::GpuModel>> models_;
    std::vector<std::shared_ptr<qzsim::PcieModel>> pcie_;
    std::vector<GpuProfile> profiles_;
    std::vector<int> eventWriters_;      // per GPU: the writing end of its event file
    std::vector<std::string> procDirs_;  // per GPU: where its event directory is now (host path)
    std::vector<bool> unbound_;
    std::shared_ptr<NodeControls> controls_;
};

// The profile of the GPU at position `index` of any node.
GpuProfile gpuProfile(unsigned index);

}  // namespace qzdemo
