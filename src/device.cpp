/*
 * Answers questions about one device by asking its driver object, turning the driver's states into
 * return codes and its values into the records and texts of the C interface. A feature that the
 * driver object does not have ends a query with "not supported" before anything is asked. Devices
 * are made by create, which also attaches their three components; children are held strongly and
 * the parent weakly, so a tree of devices has no ownership cycle through the parent. A performance
 * monitor is made on first use and can be ended from outside. The fixed part of the PCI record is
 * built once and copied into later answers. Resets go through withOthersReleased, which lets go of
 * the other devices while the change runs.
 */
#include "src/device.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/fol/device_manager.h"
#include "platform/fol/device_object.h"
#include "sdk/log.h"
#include "src/gpu.h"
#include "src/memory.h"
#include "src/pci_text.h"
#include "src/perf_monitor.h"
#include "src/qzml_def.h"
#include "src/vpu.h"

namespace qzml {

// Splits a decimal-packed version: two digits each for the last two parts, and the rest for the
// first. 30105 gives 30105 / 10000 = 3, then 105 / 100 = 1, then 30105 % 100 = 5, so "3.1.5"; no
// part is padded with zeros.
std::string versionToString(uint32_t version) {
    return std::to_string(version / 10000) + "." + std::to_string((version % 10000) / 100) + "." +
           std::to_string(version % 100);
}

Device::Device(const std::string &uuid, const std::shared_ptr<Device> &parent, uint32_t type,
               const std::shared_ptr<qzmp::DeviceObj> &deviceObj,
               const std::shared_ptr<qzmp::DeviceManager> &deviceManager,
               std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes)
    : Resource(uuid),
      renderNodes_(std::move(renderNodes)),
      deviceObj_(deviceObj),
      deviceManager_(deviceManager),
      parent_(parent),
      type_(type) {}

Device::~Device() {
    // A running monitor is stopped before anything of the device goes.  The
    // stop allocates nothing but its log lines; one that cannot be built is
    // dropped, and the engine's own destruction stops a monitor still running.
    try {
        // The member is read directly because perfMonitor() would make a monitor where there is
        // none. stopPfm may go through perfMonitor() here, as the monitor is known to exist.
        if (perfMonitor_ && perfMonitor_->isStarted()) {
            QzmlReturn ignored = QZML_SUCCESS;
            stopPfm(&ignored);
        }
    } catch (...) {
    }
}

std::shared_ptr<Device> Device::create(const std::string &uuid, const std::shared_ptr<Device> &parent, uint32_t type,
                                       const std::shared_ptr<qzmp::DeviceObj> &deviceObj,
                                       const std::shared_ptr<qzmp::DeviceManager> &deviceManager,
                                       std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes) {
    // A copy of its own keeps the parent alive while the device is built, whatever happens to the
    // variable that the caller's reference names.
    const std::shared_ptr<Device> keepParent = parent;
    // The device and its reference counts in one allocation.
    struct Made final : Device {
        Made(const std::string &id, const std::shared_ptr<Device> &up, uint32_t kind,
             const std::shared_ptr<qzmp::DeviceObj> &object, const std::shared_ptr<qzmp::DeviceManager> &manager,
             std::shared_ptr<pfm::proto::SharedRenderNodes> nodes)
            : Device(id, up, kind, object, manager, std::move(nodes)) {}
    };
    std::shared_ptr<Device> device =
        std::make_shared<Made>(uuid, keepParent, type, deviceObj, deviceManager, std::move(renderNodes));
    // The three components in one allocation, which each of them shares.
    struct Components {
        Gpu gpu;
        Memory memory;
        Vpu vpu;
        Components(const std::shared_ptr<Device> &owner, uint32_t deviceType)
            : gpu(0u, owner, deviceType), memory(0u, owner, deviceType), vpu(0u, owner, deviceType) {}
    };
    // Made after the device, because the components take a shared pointer to their owner and a
    // constructor of the device could not yet hand one out.
    const auto made = std::make_shared<Components>(device, type);
    // Each pointer aims at one member but shares ownership of the whole block, so a component
    // still held elsewhere keeps all three in memory. The block goes when the last of these
    // pointers does.
    device->components<Gpu>().push_back(std::shared_ptr<Gpu>(made, &made->gpu));
    device->components<Memory>().push_back(std::shared_ptr<Memory>(made, &made->memory));
    device->components<Vpu>().push_back(std::shared_ptr<Vpu>(made, &made->vpu));
    return device;
}

std::string Device::getName(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getDeviceName(), code); }

// The text is built whatever the state, so a failed read still returns a version-shaped string
// made from the value that came with it. Only the code tells a caller whether to use it;
// getQzRtosVersion behaves the same way.
std::string Device::getQzBiosVersion(QzmlReturn *code) {
    const auto version = deviceObj_->getQzBiosVersion();
    *code = toQzmlReturn(version.state);
    return versionToString(version.value);
}

std::string Device::getQzRtosVersion(QzmlReturn *code) {
    const auto version = deviceObj_->getQzRtosVersion();
    *code = toQzmlReturn(version.state);
    return versionToString(version.value);
}

std::string Device::getPrimaryPath(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getPrimaryPath(), code); }

std::string Device::getRenderPath(QzmlReturn *code) {
    // A mediated virtual GPU has no render node of its own.
    if (deviceObj_->getCuid().type == qzmp::DEV_TYPE_MDEV) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return {};
    }
    return QZ_CONSUME_MV(deviceObj_->getRenderPath(), code);
}

std::string Device::getGpuPath(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getGpuPath(), code); }

std::string Device::getIonPath(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getIonPath(), code); }

std::string Device::getSerialNumber(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getSerialNumber(), code); }

namespace {

// Two members of one PCI id word, high member first; the first failed state
// wins.
bool joinIds(const qzmp::Sv<uint32_t> &high, const qzmp::Sv<uint32_t> &low, uint32_t *word, QzmlReturn *code) {
    // A high member of 0x0123 and a low one of 0x1abc give 0x01231abc. The shift drops what the
    // high member has above 16 bits, and the mask keeps the low one from spilling into the upper
    // half. On a failure the word is left as it was; on success the code is not written.
    for (const auto *member : {&high, &low}) {
        if (member->state != qzmp::QZMP_OK) {
            QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(member->state);
            *code = toQzmlReturn(member->state);
            return false;
        }
    }
    *word = (high.value << 16) | (low.value & 0xFFFFu);
    return true;
}

// The caller's PCI record: the zero record unless the answer was written,
// whatever ends the query (a failure, a released access, memory running out).
struct ZeroUnlessAnswered {
    QzmlPciInfo *out;
    bool answered = false;
    // Runs on every way out of the query, an exception included, so the early returns there need
    // no clearing of their own. The flag may be set only once the record has been copied out.
    ~ZeroUnlessAnswered() {
        if (!answered) *out = QzmlPciInfo{};
    }
};
}  // namespace

// Fills a local record from the kept base and the driver's live values, then copies it out in one
// step. A failure half way therefore gives the caller the zero record and never a mixture of read
// and unread fields.
void Device::getPciInfo(QzmlPciInfo *out, QzmlReturn *code) {
    ZeroUnlessAnswered answer{out};  // `out` is written once, after all is read
    const auto &pcie = deviceObj_->pcieFeat;
    if (!pcie) {
        QZ_LOGE << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return;
    }
    const auto info = pcie->getPcieInfo();
    if (info.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(info.state);
        *code = toQzmlReturn(info.state);
        return;
    }

    // The fixed part kept per device, then the ids and the link's members in
    // the record's order, the first that failed giving the code and its log
    // line; `out` is written once all are read.
    const QzmlPciInfo *base = pciRecordBase();
    // Null means that the device's address text could not be put in the output form, so there is
    // no record to build on.
    if (base == nullptr) return void(*code = QZML_ERROR_UNKNOWN);
    // A copy, because the base is shared by all calls for this device and is read without a lock;
    // the fields below must not be written through the pointer.
    QzmlPciInfo record = *base;
    const qzmp::PcieInfo &v = info.value;
    if (!joinIds(v.deviceId, v.vendorId, &record.pciDeviceId, code)) return;
    if (!joinIds(v.subsystemId, v.subsystemVendorId, &record.pciSubsystemId, code)) return;
    record.pciMaxSpeed = QZ_CONSUME_MV(v.maxSpeed, code);
    // The code is looked at after each member, before the next read can report its own result
    // through the same variable.
    if (*code != QZML_SUCCESS) return;
    record.pciCurSpeed = QZ_CONSUME_MV(v.curSpeed, code);
    if (*code != QZML_SUCCESS) return;
    record.pciMaxWidth = QZ_CONSUME_MV(v.maxWidth, code);
    if (*code != QZML_SUCCESS) return;
    record.pciCurWidth = QZ_CONSUME_MV(v.curWidth, code);
    if (*code != QZML_SUCCESS) return;
    record.pciMaxGen = QZ_CONSUME_MV(v.maxGen, code);
    if (*code != QZML_SUCCESS) return;
    record.pciCurGen = QZ_CONSUME_MV(v.curGen, code);
    if (*code != QZML_SUCCESS) return;
    *out = record;
    answer.answered = true;
}

uint32_t Device::getBrand(QzmlReturn *code) {
    return static_cast<uint32_t>(QZ_CONSUME_MV(deviceObj_->getBrand(), code));
}

// Without the feature object: the operation's own log line, 4 and a zero value.
#define QZ_REQUIRE_FEATURE(feature, zero) \
    const auto &feature = deviceObj_->feature; \
    if (!feature) { \
        QZ_LOGE << "Feat not supported !"; \
        *code = QZML_ERROR_NOT_SUPPORTED; \
        return zero; \
    }

uint32_t Device::getFanCount(QzmlReturn *code) {
    // The macro declares the local fanFeat that the next line uses, and returns the given zero
    // from this function when the feature is absent.
    QZ_REQUIRE_FEATURE(fanFeat, 0u)
    return QZ_CONSUME_MV(fanFeat->getFanCount(), code);
}

uint32_t Device::getFanSpeed(uint32_t fan, QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(fanFeat, 0u)
    return QZ_CONSUME_MV(fanFeat->getFanSpeed(fan), code);
}

uint32_t Device::getFanRpm(uint32_t fan, QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(fanFeat, 0u)
    return QZ_CONSUME_MV(fanFeat->getFanRpm(fan), code);
}

uint32_t Device::getDisplayInterfaceCount(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(dispFeat, 0u)
    return QZ_CONSUME_MV(dispFeat->getDispIntfCount(), code);
}

uint32_t Device::getPowerUsage(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getPowerUsage(), code); }

std::wstring Device::getAdapterName(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getAdapterName(), code); }

uint32_t Device::getPerformanceState(QzmlReturn *code) {
    return QZ_CONSUME_MV(deviceObj_->getPerformanceState(), code);
}

void Device::setPerformanceState(uint32_t state, QzmlReturn *code) {
    *code = toQzmlReturn(deviceObj_->setPerformanceState(state).state);
}

uint32_t Device::countGpuCores(QzmlReturn *code) { return QZ_CONSUME_MV(deviceObj_->getDevDesc()->coreCount, code); }

// Packs capability flags and roles into one number. A failed query for the virtualisation types
// only leaves virtActive at 0, while a failed partitioning or link query ends the whole call with
// 0 and its code.
uint64_t Device::getProperty(QzmlReturn *code) {
    const qzmp::DevCuid &cuid = deviceObj_->getCuid();
    QzmlDeviceProperty property;
    // Cleared through the whole value first, so that bits not assigned below read as 0.
    property.value = 0;
    if (const auto virt = deviceObj_->virtualFeat) {
        const auto types = virt->getSupportedVirtTypes();
        // Active takes both a successful answer and at least one type in it; an empty list counts
        // as inactive.
        property.bits.virtActive = types.state == qzmp::QZMP_OK && !types.value.empty() ? 1 : 0;
    }
    // The role is 1 for a DEV_TYPE_MDEV device, 2 for DEV_TYPE_GDEV and 0 for the rest. mpcRole
    // below follows the same pattern with DEV_TYPE_MPCP and DEV_TYPE_MPCI.
    property.bits.virtRole = cuid.type == qzmp::DEV_TYPE_MDEV ? 1 : cuid.type == qzmp::DEV_TYPE_GDEV ? 2 : 0;
    const bool mpcCapable = QZ_CONSUME_MV(deviceObj_->isMpcSupported(), code);
    if (*code != QZML_SUCCESS) return 0;
    property.bits.mpcCapable = mpcCapable ? 1 : 0;
    property.bits.mpcRole = cuid.type == qzmp::DEV_TYPE_MPCP ? 1 : cuid.type == qzmp::DEV_TYPE_MPCI ? 2 : 0;
    const auto link = deviceObj_->isQzlinkSupported();
    // The yes or no is repacked as 1 or 0 together with its state, so that a failed link query is
    // reported through the code like the other reads.
    const uint8_t linkCapable =
        QZ_CONSUME_MV(qzmp::Sv<uint8_t>(link.state, static_cast<uint8_t>(link.value ? 1 : 0)), code);
    if (*code != QZML_SUCCESS) return 0;
    property.bits.qzLinkCapable = linkCapable & 1u;
    return property.value;
}

// Looks the device's architecture up in a fixed table. An architecture without a row is answered
// with "not supported", so a new one needs its row here before it reports a capability.
uint32_t Device::getVeskComputeCapability(QzmlReturn *code) {
    static const std::map<uint32_t, uint32_t> kByFamily = {
        {qzmp::DEV_ARCH_LORM, 10}, {qzmp::DEV_ARCH_WB1, 21}, {qzmp::DEV_ARCH_WB2, 22}, {qzmp::DEV_ARCH_JD1, 31}};
    if (type_ == qzmp::DEV_TYPE_MDEV) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    const auto it = kByFamily.find(deviceObj_->getCuid().arch);
    if (it == kByFamily.end()) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    *code = QZML_SUCCESS;
    return it->second;
}

QzmlPciSlotInfo Device::getPcieSlotInfo(QzmlReturn *code) {
    QzmlPciSlotInfo zero;
    std::memset(&zero, 0, sizeof zero);
    QZ_REQUIRE_FEATURE(pcieFeat, zero)
    const auto slot = pcieFeat->getPcieSlotInfo();
    if (slot.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(slot.state);
        *code = toQzmlReturn(slot.state);
        return zero;
    }
    QzmlPciSlotInfo out = zero;
    out.slotId = QZ_CONSUME_MV(slot.value.slotId, code);
    if (*code != QZML_SUCCESS) return zero;
    if (slot.value.slotName.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(slot.value.slotName.state);
        *code = toQzmlReturn(slot.value.slotName.state);
        return zero;
    }
    // Copies at most one byte less than the field holds. The record was zeroed, so the last byte
    // stays 0 and a longer name is cut but still terminated.
    std::strncpy(out.slotName, slot.value.slotName.value.c_str(), sizeof out.slotName - 1);
    *code = QZML_SUCCESS;
    return out;
}

uint64_t Device::getPcieReplayCounter(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(pcieFeat, uint64_t{0})
    return QZ_CONSUME_MV(pcieFeat->getReplayCounter(), code);
}

uint32_t Device::startPciePerf(QzmlReturn *code) {
    // The measurement is started with the same pair of zero parameters that getPcieBandWidthData
    // passes when it reads one.
    QZ_REQUIRE_FEATURE(pcieFeat, 0u)
    return QZ_CONSUME_MV(pcieFeat->startPciePerf(qzmp::StartPciePerfParam{0, 0}), code);
}

// Only the state of the whole answer and that of its masterSlave part decide the code; the
// counters and totals inside are taken by value. Unlike the slot query, a failure here writes no
// log line of its own.
QzmlPcieBandWidthData Device::getPcieBandWidthData(uint32_t measurementId, QzmlReturn *code) {
    QzmlPcieBandWidthData zero{};
    QZ_REQUIRE_FEATURE(pcieFeat, zero)
    const auto data = pcieFeat->getPcieBandWidthData(measurementId, qzmp::StartPciePerfParam{0, 0});
    if (data.state != qzmp::QZMP_OK) {
        *code = toQzmlReturn(data.state);
        return zero;
    }
    const auto &bw = data.value.masterSlave;
    if (bw.state != qzmp::QZMP_OK) {
        *code = toQzmlReturn(bw.state);
        return zero;
    }
    QzmlPcieBandWidthData out{};
    // The four counters are paired outer with outer and inner with inner: counters 10, 1, 2 and 5
    // give bandWidth0 = 10 + 5 = 15 and bandWidth1 = 1 + 2 = 3.
    out.bandWidth0 = bw.value.counter0.value + bw.value.counter3.value;
    out.bandWidth1 = bw.value.counter1.value + bw.value.counter2.value;
    out.value0 = data.value.total0.value;
    out.value1 = data.value.total1.value;
    *code = QZML_SUCCESS;
    return out;
}

void Device::stopPciePerf(uint32_t measurementId, QzmlReturn *code) {
    // The empty second argument makes the macro's early exit a plain return, as this method has no
    // result.
    QZ_REQUIRE_FEATURE(pcieFeat, )
    *code = toQzmlReturn(pcieFeat->stopPciePerf(measurementId).state);
}

// The answer is the returned bool and the code is success either way. The monitoring methods below
// rely on that: their check writes "not supported" itself when the answer is false.
bool Device::isPfmSupported(QzmlReturn *code) {
    *code = QZML_SUCCESS;
    const uint32_t arch = deviceObj_->getCuid().arch;
    return type_ == qzmp::DEV_TYPE_PHY && arch != qzmp::DEV_ARCH_LORM && arch != qzmp::DEV_ARCH_WB1;
}

// Makes the monitor on first use. Once it is published, calls take the first line and no lock; the
// acquire load there pairs with the release store below, so a thread that sees the pointer also
// sees the finished monitor.
PerfMonitor &Device::perfMonitor() {
    if (PerfMonitor *made = perfMonitorMade_.load(std::memory_order_acquire)) return *made;
    const std::lock_guard<std::mutex> lock(perfMonitorMutex_);
    if (!perfMonitor_) {
        perfMonitor_ = std::make_unique<PerfMonitor>(
            deviceObj_ ? static_cast<uint32_t>(deviceObj_->getCuid().intId) : 0u, renderNodes_);
        // Made by a call that held the device across its library's end.
        if (perfMonitorEnded_) perfMonitor_->end();
        // Published last, after a possible end(), so that the path without the lock cannot hand
        // out a monitor that still has to be ended.
        perfMonitorMade_.store(perfMonitor_.get(), std::memory_order_release);
    }
    return *perfMonitor_;
}

// Ends the monitor, or sees to it that a later one is ended as soon as it is made. The flag and
// the pointer are handled under one lock: if perfMonitor() got there first, its monitor is found
// here; if this ran first, perfMonitor() finds the flag.
void Device::endPfm() noexcept {
    PerfMonitor *monitor = nullptr;
    {
        const std::lock_guard<std::mutex> lock(perfMonitorMutex_);
        perfMonitorEnded_ = true;
        monitor = perfMonitor_.get();
    }
    // Kept until the device goes, so it outlives the lock.
    if (monitor != nullptr) monitor->end();
}

// 4 on a device that does not support monitoring.
#define QZ_REQUIRE_PFM(result) \
    if (!isPfmSupported(code)) { \
        *code = QZML_ERROR_NOT_SUPPORTED; \
        return result; \
    }

void Device::startPfm(uint32_t group, QzmlReturn *code) {
    QZ_REQUIRE_PFM()
    perfMonitor().startPfm(code, group);
}

void Device::stopPfm(QzmlReturn *code) {
    QZ_REQUIRE_PFM()
    perfMonitor().stopPfm(code);
}

void Device::getPfmSample(PfmSample *sample, QzmlReturn *code) {
    QZ_REQUIRE_PFM()
    perfMonitor().getPfmSample(sample, code);
}

// Works the metrics out from two samples the caller already took. The monitor's call gets no code
// to fill, so success is written here.
void Device::getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2, QzmlReturn *code) {
    QZ_REQUIRE_PFM()
    perfMonitor().getPfmMetrics(entry, sample1, sample2);
    *code = QZML_SUCCESS;
}

#undef QZ_REQUIRE_PFM

void Device::resetEventBuffer(QzmlReturn *code) {
    if (type_ == qzmp::DEV_TYPE_MDEV) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return;
    }
    *code = toQzmlReturn(deviceObj_->resetEventBuffer().state);
}

void Device::reset(QzmlReturn *code) {
    if (type_ == qzmp::DEV_TYPE_MDEV) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return;
    }
    // Without a manager withOthersReleased would simply run the change with no other device
    // released; a reset is refused instead.
    if (!deviceManager_) {
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    // The others are opened again whatever became of the reset.
    *code = toQzmlReturn(withOthersReleased([&] { return deviceObj_->reset().state; }, Reopen::Always));
}

// Releases the other devices, runs the change and then hands the released set over exactly once,
// to be opened again or to be kept released. Without a manager only the change runs.
qzmp::QzmpReturn Device::withOthersReleased(const std::function<qzmp::QzmpReturn()> &change, Reopen reopen) {
    if (!deviceManager_) return change();
    // This change holds the others until it ends; each opens again once no
    // change of another device holds it (see ModelManager).
    auto released = deviceManager_->releaseOthers(deviceObj_->getCuid());
    qzmp::QzmpReturn state = qzmp::QZMP_FAILURE;
    try {
        state = change();
    } catch (...) {
        // A throwing change opens the others again whatever the reopen mode, and only then passes
        // the exception on; otherwise they would stay released with nobody left holding the set.
        deviceManager_->reinitDevice(std::move(released));
        throw;
    }
    // The others stay released only when the change succeeded and the mode is not Always. A failed
    // change opens them again in either mode.
    if (reopen == Reopen::Always || state != qzmp::QZMP_OK) {
        deviceManager_->reinitDevice(std::move(released));
    } else {
        deviceManager_->keepReleased(std::move(released));
    }
    return state;
}

uint64_t Device::getIntId(QzmlReturn *code) {
    *code = QZML_SUCCESS;
    return deviceObj_->getCuid().intId;
}

uint32_t Device::getType(QzmlReturn *code) {
    *code = QZML_SUCCESS;
    return type_;
}

std::shared_ptr<Device> Device::getParent(QzmlReturn *code) {
    // The parent is held weakly, so a device that never had one and a device whose parent is
    // already gone both give null and the same code.
    auto parent = parent_.lock();
    *code = parent ? QZML_SUCCESS : QZML_ERROR_UNKNOWN;
    return parent;
}

void Device::addChild(const std::shared_ptr<Device> &child, QzmlReturn *code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null child is skipped, and the call still reports success.
        if (child) children_.emplace(child->getKey(), child);
    }
    *code = QZML_SUCCESS;
}

// Copies the children under the lock and sorts after letting it go. The copied pointers keep the
// children alive, so the comparison can ask them for their ids without the lock. All children are
// listed; their types are not checked here.
std::vector<std::shared_ptr<Device>> Device::getMpcInstances(QzmlReturn *code) {
    std::vector<std::shared_ptr<Device>> list;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list.reserve(children_.size());
        for (const auto &entry : children_) list.push_back(entry.second);
    }
    // The container is ordered by key, not by number, so the list is sorted by intId to give
    // callers a stable order: ids 7, 3, 5 come out as 3, 5, 7.
    std::sort(list.begin(), list.end(), [](const std::shared_ptr<Device> &a, const std::shared_ptr<Device> &b) {
        return a->getDeviceObj()->getCuid().intId < b->getDeviceObj()->getCuid().intId;
    });
    *code = QZML_SUCCESS;
    return list;
}

QzmlDispIntfSpec Device::getDisplayInterfaceSpec(uint32_t index, QzmlReturn *code) {
    QzmlDispIntfSpec zero;
    std::memset(&zero, 0, sizeof zero);
    QZ_REQUIRE_FEATURE(dispFeat, zero)
    const auto spec = dispFeat->getDispIntfSpec(index);
    if (spec.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(spec.state);
        *code = toQzmlReturn(spec.state);
        return zero;
    }
    // Filled member by member, but each failure returns the untouched zero record, so a caller
    // never gets a specification with only some of its fields read.
    QzmlDispIntfSpec out = zero;
    out.type = static_cast<uint32_t>(QZ_CONSUME_MV(spec.value.type, code));
    if (*code != QZML_SUCCESS) return zero;
    out.width = QZ_CONSUME_MV(spec.value.width, code);
    if (*code != QZML_SUCCESS) return zero;
    out.height = QZ_CONSUME_MV(spec.value.height, code);
    if (*code != QZML_SUCCESS) return zero;
    out.maxRefreshRate = QZ_CONSUME_MV(spec.value.maxRefreshRate, code);
    if (*code != QZML_SUCCESS) return zero;
    return out;
}

// One entry for each process the driver reports, in the driver's order. No processes is a success
// with an empty list.
std::vector<QzmlProcessMemoryUsage> Device::getProcessLevelMemoryInfo(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(memoryFeat, {})
    const auto usage = memoryFeat->getProcessMemoryUsage();
    if (usage.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(usage.state);
        *code = toQzmlReturn(usage.state);
        return {};
    }
    std::vector<QzmlProcessMemoryUsage> list;
    list.reserve(usage.value.size());
    for (const auto &[pid, record] : usage.value) {
        QzmlProcessMemoryUsage entry;
        std::memset(&entry, 0, sizeof entry);
        entry.pid = pid;
        // The process's total; the counter's own state is not looked at.
        entry.usedMemory = record.usedTotal.value;
        list.push_back(entry);
    }
    *code = QZML_SUCCESS;
    return list;
}

std::map<uint32_t, QzmlProcessGpuUtilization> Device::getProcessGpuUtilizations(uint64_t lastSeenTimeStamp,
                                                                                QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(gpuFeat, {})
    const auto util = gpuFeat->getProcessUtilization(lastSeenTimeStamp);
    if (util.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(util.state);
        *code = toQzmlReturn(util.state);
        return {};
    }
    std::map<uint32_t, QzmlProcessGpuUtilization> result;
    for (const auto &[pid, record] : util.value) {
        // Zeroed as raw memory, so any field not set below reaches the caller as 0.
        QzmlProcessGpuUtilization entry;
        std::memset(&entry, 0, sizeof entry);
        entry.pid = pid;
        // The C record's order of the driver's percentages; the seventh is not
        // reported.
        const qzmp::Sv<float> *const order[6] = {&record.util3, &record.util2, &record.util4,
                                                 &record.util5, &record.util6, &record.util1};
        for (size_t i = 0; i < 6; ++i) {
            // With util1 to util6 at 10, 20, 30, 40, 50 and 60, the record gets 30, 20, 40, 50,
            // 60, 10. The conversion to an integer drops any fraction.
            entry.utilization[i] = static_cast<uint32_t>(QZ_CONSUME_MV_TRUNC(*order[i], code));
            // One unreadable percentage makes the whole answer unusable.
            if (*code != QZML_SUCCESS) return {};
        }
        result.emplace(pid, entry);
    }
    *code = QZML_SUCCESS;
    return result;
}

std::string Device::getMemoryAffinityWithinNode(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(affinityFeat, std::string())
    const auto node = affinityFeat->getNumaNode();
    // The device is in no NUMA node.
    if (node.state == qzmp::QZMP_FAILURE) {
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
    *code = toQzmlReturn(node.state);
    // The remaining states are translated as usual and the text is returned with them, so it
    // counts only when the code is success. The two CPU affinity queries below do the same.
    return node.value;
}

std::string Device::getCpuAffinityListWithinNode(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(affinityFeat, std::string())
    const auto list = affinityFeat->getCpuAffinityList();
    *code = toQzmlReturn(list.state);
    return list.value;
}

std::string Device::getCpuAffinityBitmaskWithinNode(QzmlReturn *code) {
    QZ_REQUIRE_FEATURE(affinityFeat, std::string())
    const auto mask = affinityFeat->getCpuAffinityMask();
    *code = toQzmlReturn(mask.state);
    return mask.value;
}

// Builds the part of the PCI record that stays fixed for the device and stores it once. The
// returned pointer is into the device itself, so it is good only while the device lives.
const QzmlPciInfo *Device::preparePciRecordBase() {
    // Made before the lock, so that its log line reaches the callback with no
    // lock held.  A malformed text is not kept: each call checks it again and
    // logs it again.
    std::string formatted = deviceObj_->getDevDesc()->sbdf;
    if (!formatOutputPciStr(formatted)) return nullptr;
    QzmlPciInfo base{};
    // The record starts zeroed and one byte is left out of the copy, so the text is terminated
    // even when it is cut.
    std::strncpy(base.sbdf, formatted.c_str(), sizeof base.sbdf - 1);
    const uint64_t sbdf = deviceObj_->getCuid().sbdf;
    // The packed address has the segment above bit 32, the bus from bit 16 and the device in bits
    // 8 to 15. 0x0000000100030200 gives segment 1, bus 3 and device 2.
    base.segment = static_cast<uint32_t>(sbdf >> 32);
    base.bus = static_cast<uint32_t>(sbdf & 0xFFFFFFFFu) >> 16;
    base.device = static_cast<uint32_t>((sbdf >> 8) & 0xFFu);
    const std::lock_guard<std::mutex> lock(pciBaseMutex_);
    // Two threads may both get this far with a base of their own; the first to take the lock
    // stores its copy and the other drops its own. A relaxed load is enough, as the mutex already
    // orders it.
    if (!pciBaseReady_.load(std::memory_order_relaxed)) {
        pciBase_ = base;
        // Set only after the copy is complete, with release order, so that an acquire load that
        // sees true also sees the whole record. From then on the base is not written again, which
        // is what lets it be read without the lock.
        pciBaseReady_.store(true, std::memory_order_release);
    }
    return &pciBase_;
}

}  // namespace qzml
