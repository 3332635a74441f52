// The API device behind every QzmlDevice handle: wraps the platform device
// object, owns one Gpu, one Memory and one Vpu component, and keeps the MPC
// instances of an MPC parent.  Every query writes its return code to the last
// argument on every path.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/qzml.h"
#include "src/device_resource.h"

namespace qzmp {
class DeviceObj;
class DeviceManager;
namespace linux_ {
class TopologyReads;
}
struct MpcProfile;
struct MpcConfiguration;
struct MdevVirtType;
enum QzmpReturn : uint32_t;
}  // namespace qzmp

namespace pfm::proto {
class SharedRenderNodes;
}  // namespace pfm::proto

namespace qzml {

class Gpu;
class Memory;
class Vpu;
class PerfMonitor;
struct PfmSample;

// "v / 10000 . (v % 10000) / 100 . v % 100" in decimal: 10203 reads 1.2.3.
std::string versionToString(uint32_t version);

// A virtual-GPU type as the C interface gives it: texts cut to their fields,
// the whole record zero and the member's code after the first failed member.
QzmlVirtType toQzmlVirtType(const qzmp::MdevVirtType &type, QzmlReturn *code);

// MPC records as the C interface gives them: the whole record zero and the
// member's code after the first failed member; names cut to 31 characters.
QzmlMpcProfile toQzmlMpcProf(const qzmp::MpcProfile &profile, QzmlReturn *code);
QzmlMpcConfiguration toQzmlMpcConf(const qzmp::MpcConfiguration &configuration, QzmlReturn *code);

class Device : public Resource<std::string, Gpu, Memory, Vpu>, public std::enable_shared_from_this<Device> {
public:
    // The only way a device comes into being.  `uuid` is the key; `parent` is
    // empty for physical GPUs, MPC parents and guest GPUs.  `renderNodes` is the
    // share of render nodes of the device's start-up that its monitor's engine
    // takes (null: the engine looks for them on its own).
    static std::shared_ptr<Device> create(const std::string &uuid, const std::shared_ptr<Device> &parent, uint32_t type,
                                          const std::shared_ptr<qzmp::DeviceObj> &deviceObj,
                                          const std::shared_ptr<qzmp::DeviceManager> &deviceManager,
                                          std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes = nullptr);
    virtual ~Device();

    std::shared_ptr<qzmp::DeviceObj> getDeviceObj() const { return deviceObj_; }

    // Identity and board.
    virtual std::string getName(QzmlReturn *code);
    virtual uint32_t getBrand(QzmlReturn *code);
    virtual uint32_t getFanCount(QzmlReturn *code);
    virtual uint32_t getFanSpeed(uint32_t fan, QzmlReturn *code);
    virtual uint32_t getFanRpm(uint32_t fan, QzmlReturn *code);
    virtual QzmlPciSlotInfo getPcieSlotInfo(QzmlReturn *code);
    virtual uint32_t getPowerUsage(QzmlReturn *code);
    virtual std::string getQzBiosVersion(QzmlReturn *code);
    virtual std::string getQzRtosVersion(QzmlReturn *code);
    virtual std::string getPrimaryPath(QzmlReturn *code);
    virtual std::string getRenderPath(QzmlReturn *code);
    virtual std::string getGpuPath(QzmlReturn *code);
    virtual std::string getIonPath(QzmlReturn *code);
    // Writes the whole of the caller's record once: the answer, or the zero
    // record on any failure and when the query throws.
    virtual void getPciInfo(QzmlPciInfo *out, QzmlReturn *code);
    virtual std::wstring getAdapterName(QzmlReturn *code);
    virtual uint32_t getPerformanceState(QzmlReturn *code);
    virtual void setPerformanceState(uint32_t state, QzmlReturn *code);
    virtual uint64_t getIntId(QzmlReturn *code);
    virtual uint32_t getDisplayInterfaceCount(QzmlReturn *code);
    // The interface of that index; a zero record after any failure (3 for an
    // index past the last interface).
    virtual QzmlDispIntfSpec getDisplayInterfaceSpec(uint32_t index, QzmlReturn *code);
    virtual std::string getSerialNumber(QzmlReturn *code);
    virtual uint64_t getPcieReplayCounter(QzmlReturn *code);
    virtual uint32_t countGpuCores(QzmlReturn *code);

    // Mediated virtual GPUs (src/device_virtual.cpp).  Counts stop at 255.
    virtual uint8_t countSupportedVirtualTypes(QzmlReturn *code);
    virtual uint8_t countAvailableVirtualTypes(QzmlReturn *code);
    virtual uint8_t countActiveVirtualDevices(QzmlReturn *code);
    virtual uint8_t countMaxVirtualDevices(const std::string &typeId, QzmlReturn *code);
    virtual uint8_t countAvailableVirtualDevices(const std::string &typeId, QzmlReturn *code);
    // The types converted before the first one that fails, with its code.
    virtual std::vector<QzmlVirtType> getSupportedVirtualTypes(QzmlReturn *code);
    virtual std::vector<QzmlVirtType> getAvailableVirtualTypes(QzmlReturn *code);
    virtual std::vector<std::string> getActiveVirtualDeviceUuids(QzmlReturn *code);
    // On a virtual GPU's own device.
    virtual QzmlVirtType getVirtType(QzmlReturn *code);
    // The device of the active virtual GPU with exactly this UUID text, built
    // once and kept for the life of this device; a kept one is returned
    // without touching the code.  7 and null when no active one has the UUID.
    virtual std::shared_ptr<Device> initializeVirtualDevice(const std::string &uuid, QzmlReturn *code);
    virtual uint32_t getVgpuId(QzmlReturn *code);

    // Per process, in ascending process id: the device memory each holds, and
    // the share of the GPU each uses since `lastSeenTimeStamp` (passed to the
    // driver as it is).  Empty after any failure.
    virtual std::vector<QzmlProcessMemoryUsage> getProcessLevelMemoryInfo(QzmlReturn *code);
    virtual std::map<uint32_t, QzmlProcessGpuUtilization> getProcessGpuUtilizations(uint64_t lastSeenTimeStamp,
                                                                                    QzmlReturn *code);

    // The texts the operating system keeps for the device's PCI function: the
    // NUMA node (999 and empty when the device is in no node), the CPU list
    // and the CPU mask.  Failures are mapped without a log line.
    virtual std::string getMemoryAffinityWithinNode(QzmlReturn *code);
    virtual std::string getCpuAffinityListWithinNode(QzmlReturn *code);
    virtual std::string getCpuAffinityBitmaskWithinNode(QzmlReturn *code);

    // Where the device sits on the PCI bus (src/device_topology.cpp).  The
    // level between two PCI address texts (4 at once for two equal texts),
    // the host's network adapters (returned whatever the code) and the
    // peer-to-peer capability between two GPUs named by internal id.
    // `reads`: those of the caller's run of level queries, or null.
    virtual uint32_t getTopologyLevel(const std::string &sbdf, const std::string &otherSbdf, QzmlReturn *code,
                                      qzmp::linux_::TopologyReads *reads = nullptr);
    virtual std::vector<std::string> getNicDevices(QzmlReturn *code);
    virtual uint32_t getP2pStatus(uint64_t intId, uint64_t otherIntId, uint32_t capability, QzmlReturn *code);

    // The device itself.
    virtual uint32_t getType(QzmlReturn *code);
    // The property word: virtual, MPC and link capabilities and roles.
    virtual uint64_t getProperty(QzmlReturn *code);
    // 999 and empty when the device has no parent or the parent is gone.
    virtual std::shared_ptr<Device> getParent(QzmlReturn *code);
    // A child with a key seen before leaves the first one in place.
    virtual void addChild(const std::shared_ptr<Device> &child, QzmlReturn *code);
    // The MPC instances in ascending internal id.
    virtual std::vector<std::shared_ptr<Device>> getMpcInstances(QzmlReturn *code);
    // By chip family; 4 for a mediated virtual GPU and an unknown family.
    virtual uint32_t getVeskComputeCapability(QzmlReturn *code);
    // PCIe bandwidth counting in the driver, by measurement id.
    virtual uint32_t startPciePerf(QzmlReturn *code);
    virtual QzmlPcieBandWidthData getPcieBandWidthData(uint32_t measurementId, QzmlReturn *code);
    virtual void stopPciePerf(uint32_t measurementId, QzmlReturn *code);
    // Device-to-device links (src/device_link.cpp).  Peers are named by
    // internal id; the far end of a link and the hops of a path come back as
    // internal ids.  Records are all zero and lists empty after a failure.
    virtual QzmlQzLinkSpec getQzLinkSpec(QzmlReturn *code);
    virtual uint32_t getQzLinkState(QzmlReturn *code, uint32_t link);
    virtual uint32_t getQzLinkCapStatus(QzmlReturn *code, uint32_t link, uint32_t capability);
    virtual uint64_t getQzLinkErrCounter(QzmlReturn *code, uint32_t link, uint32_t counterType);
    virtual void resetQzLinkErrCounter(QzmlReturn *code, uint32_t link);
    virtual uint64_t getQzLinkRemoteDevIntId(QzmlReturn *code, uint32_t link);
    virtual std::vector<std::vector<uint64_t>> getQzLinkShortestPathDevIntIds(QzmlReturn *code, uint64_t peerIntId);
    virtual std::vector<QzmlQzLinkLayout> getQzLinkLayouts(QzmlReturn *code, uint64_t peerIntId);
    virtual uint32_t startQzLinkPerf(uint32_t link, QzmlReturn *code);
    virtual QzmlQzLinkBandWidthData getQzLinkBandWidthData(uint32_t link, uint32_t measurementId, QzmlReturn *code);
    virtual void stopQzLinkPerf(uint32_t link, uint32_t measurementId, QzmlReturn *code);
    // The low and the high four bits of the link's status byte, in that order.
    virtual std::array<uint32_t, 2> getQzLinkSerdesStatus(QzmlReturn *code, uint32_t link);
    // Partitioning.  The mode is the one the device was built with; the two
    // setters close the other devices' kernel access before they change the
    // GPU and, when the change fails, open it again.
    virtual bool getMpcMode(QzmlReturn *code);
    virtual void setMpcMode(uint32_t mode, QzmlReturn *code);
    virtual void setMpcConfiguration(uint32_t configurationId, QzmlReturn *code);
    virtual uint32_t getMpcInstanceIndex(QzmlReturn *code);
    virtual QzmlMpcProfile getMpcInstanceProfileInfo(QzmlReturn *code);
    virtual QzmlMpcConfiguration getMpcConfiguration(QzmlReturn *code);
    virtual QzmlMpcConfiguration getMpcConfigurationByName(const std::string &name, QzmlReturn *code);
    // In the driver's order; after a failed element, the ones before it with
    // that element's code.
    virtual std::vector<QzmlMpcProfile> getSupportedMpcProfiles(QzmlReturn *code);
    virtual std::vector<QzmlMpcConfiguration> getSupportedMpcConfigurations(QzmlReturn *code);

    // A physical GPU of a family other than lorm and wb1.
    virtual bool isPfmSupported(QzmlReturn *code);
    // The device's performance monitor; 4 on a device that isPfmSupported
    // refuses.  A metric's own result goes to the entry's status, the code
    // only says whether the device could compute at all.
    virtual void startPfm(uint32_t group, QzmlReturn *code);
    virtual void stopPfm(QzmlReturn *code);
    virtual void getPfmSample(PfmSample *sample, QzmlReturn *code);
    virtual void getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2,
                               QzmlReturn *code);
    // The end of the library that made the device: its monitor, if made, is
    // stopped for good (PerfMonitor::end), and one made later starts ended.
    void endPfm() noexcept;
    virtual void resetEventBuffer(QzmlReturn *code);
    // Closes the other devices' kernel access, resets this GPU and opens the
    // others again whatever the reset gave.
    virtual void reset(QzmlReturn *code);

protected:
    Device(const std::string &uuid, const std::shared_ptr<Device> &parent, uint32_t type,
           const std::shared_ptr<qzmp::DeviceObj> &deviceObj, const std::shared_ptr<qzmp::DeviceManager> &deviceManager,
           std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes);

private:
    enum class Reopen { Always, OnFailure };
    // Runs `change` (a reset or partitioning command of this device) with the
    // kernel access of every other device released, and opens theirs again
    // afterwards as `reopen` says, and always when the change throws.
    qzmp::QzmpReturn withOthersReleased(const std::function<qzmp::QzmpReturn()> &change, Reopen reopen);
    // What the PCI record holds whatever the link says: the address text (the
    // description's, its domain widened to 8 digits), segment, bus and device,
    // every other byte zero.  Made at the first call that finds the text valid
    // and kept; null, with the malformed text logged, while it is not.
    const QzmlPciInfo *pciRecordBase() {
        return pciBaseReady_.load(std::memory_order_acquire) ? &pciBase_ : preparePciRecordBase();
    }
    const QzmlPciInfo *preparePciRecordBase();
    // The device's performance monitor, made at its first monitor call (most
    // devices are never monitored) and kept until the device goes.  A monitor
    // that cannot be made throws and is made again by a later call.
    PerfMonitor &perfMonitor();

    std::unique_ptr<PerfMonitor> perfMonitor_;                    // goes last, after a stop
    std::atomic<PerfMonitor *> perfMonitorMade_{nullptr};         // perfMonitor_ once it is made
    std::mutex perfMonitorMutex_;                                 // taken until it is made, and by endPfm
    bool perfMonitorEnded_ = false;                               // by endPfm, under perfMonitorMutex_
    std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes_;  // for the monitor's engine
    std::shared_ptr<qzmp::DeviceObj> deviceObj_;
    std::shared_ptr<qzmp::DeviceManager> deviceManager_;
    std::mutex mutex_;  // guards children_ and virtualDevices_ only
    std::weak_ptr<Device> parent_;
    std::unordered_map<std::string, std::shared_ptr<Device>> children_;
    std::unordered_map<std::string, std::shared_ptr<Device>> virtualDevices_;
    const uint32_t type_;
    std::atomic<bool> pciBaseReady_{false};
    std::mutex pciBaseMutex_;  // taken until the record's fixed part is kept
    QzmlPciInfo pciBase_{};
};

}  // namespace qzml
