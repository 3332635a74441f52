// Parameter and result records of the misc kernel interfaces.
//
// Result records carry one stated value per field (state 6 until an accessor
// fills it); parameter records and the records marked plain hold bare values.
// Wire layouts belong to the accessors, not to these records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cml/common/mkis/dev_desc.h"
#include "platform/cml/common/state.h"

namespace qzmp {

// ---- GPU, board and PCIe ----------------------------------------------------

struct GpuStatus {
    Sv<float> gpuUtil;
    Sv<float> engineUtil0;
    Sv<float> engineUtil1;
    Sv<float> engineUtil2;
    Sv<float> engineUtil3;
    Sv<float> engineUtil1Copy;  // always the same as engineUtil1, state included
    Sv<float> extraUtil;
    Sv<uint32_t> hwrEventCounter;
};

struct ProcessGpuUtil {
    Sv<uint32_t> pid;
    Sv<float> util1;
    Sv<float> util2;
    Sv<float> util3;
    Sv<float> util4;
    Sv<float> util5;
    Sv<float> util6;
    Sv<float> util7;
};
// Ordered by process id; never holds process id 0.
using ProcGpuUtilMap = std::map<uint32_t, ProcessGpuUtil>;

struct GpuCoreSpec {
    uint8_t coreCount = 0;
};

struct GpuSpec {
    Sv<uint8_t> capByte;
    Sv<uint64_t> maxClock;  // Hz
    Sv<uint16_t> capWord;
    Sv<uint16_t> mpxCount;
    Sv<std::vector<GpuCoreSpec>> coreSpecs;
};

struct TemperatureLimitInfo {
    Sv<uint32_t> thresholdType1;
    Sv<uint32_t> thresholdType0;
};

struct PcieInfo {
    Sv<uint32_t> vendorId;
    Sv<uint32_t> deviceId;
    Sv<uint32_t> subsystemVendorId;
    Sv<uint32_t> subsystemId;
    Sv<uint32_t> revisionId;
    Sv<uint32_t> maxWidth;
    Sv<uint32_t> curWidth;
    Sv<uint32_t> maxGen;
    Sv<uint32_t> curGen;
    Sv<float> maxSpeed;  // GT/s
    Sv<float> curSpeed;
};

struct PcieSlotInfo {
    Sv<uint32_t> slotId;
    Sv<std::string> slotName;
};

enum P2pCapStatus : uint32_t {
    P2P_CAP_STATUS_0 = 0,
    P2P_CAP_STATUS_1 = 1,
    P2P_CAP_STATUS_2 = 2,
    P2P_CAP_STATUS_3 = 3,
};

struct MasterSlaveBwMetrics {
    Sv<uint64_t> counter0;
    Sv<uint64_t> counter1;
    Sv<uint64_t> counter2;
    Sv<uint64_t> counter3;
};

struct PciePerfDesData {
    Sv<uint32_t> desValue;
    Sv<uint64_t> desCounter;
};

struct PcieFCCreditStatus {
    Sv<uint32_t> credit0;
    Sv<uint32_t> credit1;
    Sv<uint32_t> credit2;
    Sv<uint32_t> credit3;
    Sv<uint32_t> credit4;
    Sv<uint32_t> credit5;
};

struct PcieBandWidthData {
    Sv<MasterSlaveBwMetrics> masterSlave;
    Sv<PciePerfDesData> perfDes;
    Sv<PcieFCCreditStatus> fcCredit;
    Sv<uint64_t> total0;
    Sv<uint64_t> total1;
};

struct QueryP2pStatusParam {
    uint64_t localIntId = 0;
    uint64_t peerIntId = 0;
    uint32_t capability = 0;
};

struct StartPciePerfParam {
    uint32_t lowSelect = 0;   // low 3 bits are sent
    uint32_t highSelect = 0;  // low 2 bits are sent
};

struct QueryPciePerfDataParam {
    uint32_t lowSelect = 0;
    uint32_t highSelect = 0;
    uint32_t measurementId = 0;
};

struct StopPciePerfParam {
    uint32_t measurementId = 0;
};

struct QueryProcGpuUtilParam {
    uint64_t selector = 0;
};

struct ResetGpuHwErrorCountsParam {
    uint64_t counterType = 0;
};

struct QueryClockParam {
    uint32_t domain = 0;
};

struct QueryFanSpeedParam {
    uint32_t fanIndex = 0;
    uint32_t kind = 0;  // 0 speed, 1 revolutions per minute
};

struct QueryPowerUsageParam {
    uint32_t domain = 0;
};

struct QueryTemperParam {
    uint32_t sensor = 0;
};

struct QueryVoltageParam {
    uint32_t domain = 0;
};

struct SetPerfStateParam {
    uint32_t perfState = 0;
};

enum PowerLimitType : uint32_t {
    POWER_LIMIT_ENFORCED = 2,
    POWER_LIMIT_DEFAULT_MANAGEMENT = 3,
};

// ---- MPC and device links ---------------------------------------------------

struct MpcProfile {
    Sv<uint32_t> id;
    Sv<uint32_t> coreCount;
    Sv<uint32_t> memorySizeMB;
    Sv<std::string> name;  // at most 32 bytes
};
using MpcProfileList = std::vector<MpcProfile>;

struct MpcConfiguration {
    Sv<uint32_t> id;
    Sv<std::string> name;  // at most 32 bytes
    Sv<std::vector<uint32_t>> profileIds;
};
using MpcConfigurationList = std::vector<MpcConfiguration>;

struct MpcInstList {
    Sv<uint32_t> listHead;
    Sv<std::vector<uint64_t>> instanceIds;
};

struct SetMpcConfParam {
    uint32_t configurationId = 0;
};

struct SetMpcSwitchParam {
    uint8_t mpcMode = 0;
};

struct QzlinkSpec {
    Sv<uint32_t> version;
    Sv<uint32_t> bandWidth;
    Sv<uint32_t> linkNum;
};

enum QzlinkCapStatus : uint32_t {};
enum QzlinkState : uint32_t {
    QZLINK_STATE_DOWN = 0,
    QZLINK_STATE_UP = 1,
};
enum QzlinkDevType : uint32_t {};

struct QzlinkLayout {
    Sv<uint32_t> localLinkId;
    Sv<uint32_t> remoteLinkId;
};
using QzlinkLayoutList = std::vector<QzlinkLayout>;

struct QzlinkRemoteDevInfo {
    Sv<uint64_t> sbdf;
    Sv<uint64_t> intId;
    Sv<QzlinkDevType> devType;
};

// The devices a path passes, by internal id.
using QzlinkPath = std::vector<uint64_t>;
using QzlinkPathList = std::vector<QzlinkPath>;

enum QzlinkPerfError : uint32_t {
    QZLINK_PERF_OK = 0,
};

struct QzlinkPerfStart {
    Sv<uint32_t> measurementId;
    Sv<QzlinkPerfError> error;
};

struct QzlinkPerfData {
    Sv<uint64_t> counter0;
    Sv<uint64_t> counter1;
    Sv<uint64_t> counter2;
    Sv<uint64_t> counter3;
    Sv<QzlinkPerfError> error;
};

struct QzlinkPerfStop {
    Sv<QzlinkPerfError> error;
};

struct QzlinkSerdesStatus {
    Sv<uint32_t> lowNibble;
    Sv<uint32_t> highNibble;
};

struct QueryQzlinkCapStatusParam {
    uint32_t link = 0;
    uint32_t capability = 0;
};

struct QueryQzlinkStateParam {
    uint32_t link = 0;
};

struct QueryQzlinkErrCounterParam {
    uint32_t link = 0;
    uint32_t counterType = 0;
};

struct QueryQzlinkLayoutsParam {
    uint64_t peerIntId = 0;
};

struct StartQzlinkPerfParam {
    uint32_t link = 0;
};

struct QueryQzlinkPerfDataParam {
    uint32_t link = 0;
    uint32_t measurementId = 0;
};

// ---- device, memory, ECC, display and virtual GPUs --------------------------

struct MemoryUsage {
    Sv<uint64_t> usedTotal;
    Sv<uint64_t> usedKind1;
    Sv<uint64_t> usedKind2;
    Sv<uint64_t> usedKind3;
    Sv<uint64_t> usedKind4;
};

struct ProcessMemoryUsage {
    Sv<uint32_t> pid;
    Sv<uint64_t> usedTotal;
    Sv<uint64_t> usedKind1;
    Sv<uint64_t> usedKind2;
    Sv<uint64_t> usedKind3;
    Sv<uint64_t> usedKind4;
};
// Ordered by process id; at most 80 entries, never process id 0.
using ProcMemUsageMap = std::map<uint32_t, ProcessMemoryUsage>;

struct GuestMemoryUsage {
    Sv<uint64_t> used;
    Sv<uint64_t> total;
};

struct MemorySpec {
    Sv<uint8_t> channelCount;
    Sv<uint32_t> channelWidth;
    Sv<uint64_t> clock;  // Hz
    Sv<uint64_t> size;   // bytes
    Sv<uint64_t> reserved1;
    Sv<uint32_t> reserved2;
};

struct MemoryEdc {
    Sv<uint32_t> edcCounter0;
    Sv<uint32_t> edcCounter1;
    Sv<uint32_t> edcCounter2;
    Sv<uint32_t> edcCounter3;
};

struct DeviceInfoRom {
    Sv<std::string> serialNumber;
    Sv<std::string> memoryVendor;
};

// Firmware part name to its packed version (major * 10000 + minor * 100 + patch),
// each name once, in the order of the names.  A board reports a handful of
// parts, so the record holds them in place, with the look-ups of a map: it
// allocates nothing for the drivers' short names, and a look-up compares a few
// of them.
class FwVersionMap {
public:
    struct value_type {
        std::string first;
        Sv<uint32_t> second;
    };
    using iterator = value_type *;
    using const_iterator = const value_type *;
    // More parts than any driver reports; one more throws std::length_error.
    static constexpr size_t kMaxParts = 8;

    iterator begin() noexcept { return parts_.data(); }
    iterator end() noexcept { return parts_.data() + count_; }
    const_iterator begin() const noexcept { return parts_.data(); }
    const_iterator end() const noexcept { return parts_.data() + count_; }
    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    const_iterator find(std::string_view name) const noexcept {
        const const_iterator it = lowerBound(name);
        return it != end() && it->first == name ? it : end();
    }
    iterator find(std::string_view name) noexcept {
        return const_cast<iterator>(static_cast<const FwVersionMap &>(*this).find(name));
    }
    // The version of a part; std::out_of_range for a part not held.
    const Sv<uint32_t> &at(std::string_view name) const {
        const const_iterator it = find(name);
        if (it == end()) throw std::out_of_range("no such firmware part");
        return it->second;
    }
    // The version of a part, added (state 6) when it is not held.
    Sv<uint32_t> &operator[](std::string_view name) { return emplace(name, Sv<uint32_t>()).first->second; }
    // Adds a part that is not held yet; a part held already keeps its version.
    std::pair<iterator, bool> emplace(std::string_view name, const Sv<uint32_t> &version) {
        const iterator at = const_cast<iterator>(lowerBound(name));
        if (at != end() && at->first == name) return {at, false};
        if (count_ == kMaxParts) throw std::length_error("too many firmware parts");
        value_type part{std::string(name), version};
        std::move_backward(at, end(), end() + 1);
        *at = std::move(part);
        ++count_;
        return {at, true};
    }

private:
    const_iterator lowerBound(std::string_view name) const noexcept {
        return std::lower_bound(begin(), end(), name,
                                [](const value_type &p, std::string_view n) { return p.first < n; });
    }
    std::array<value_type, kMaxParts> parts_{};
    size_t count_ = 0;
};

enum DispIntfType : uint32_t {};

struct DispInterfaceInfo {
    Sv<DispIntfType> type;
    Sv<uint32_t> hActive;
    Sv<uint32_t> vActive;
    Sv<uint32_t> maxPixelClock;  // units of 100 kHz
};
using DispInterfaceInfoList = std::vector<DispInterfaceInfo>;

struct QueryEfuseDataParam {
    uint32_t startBit = 0;
    uint32_t bitCount = 0;
};

// Plain.
struct EfuseData {
    uint32_t startBit = 0;
    uint32_t bitCount = 0;
    std::vector<uint32_t> words;
};

enum EccMode : uint32_t {
    ECC_MODE_0 = 0,
    ECC_MODE_1 = 1,
};

enum EccCounterType : uint32_t {
    ECC_COUNTER_TYPE_0 = 0,
    ECC_COUNTER_TYPE_1 = 1,
};

// Plain.
struct EccModeInfo {
    EccMode currentMode = ECC_MODE_0;
    uint8_t pendingFlag = 0;
};

// Plain.
struct EccPageRetirementCount {
    uint32_t pageCount0 = 0;
    uint32_t pageCount1 = 0;
};

struct QueryEccPageRetirementInfoParam {
    uint32_t cause = 0;
    uint32_t count = 0;
};

// Plain.
struct EccRetiredPage {
    uint64_t word0 = 0;
    uint64_t word1 = 0;
};

// Plain; at most 512 pages.
struct EccPageRetirementInfo {
    std::vector<EccRetiredPage> pages;
};

struct QueryEccPendingErrorInfoParam {
    uint32_t count = 0;
};

// Plain.
struct EccPendingError {
    uint32_t word0 = 0;
    uint64_t word1 = 0;
    uint64_t word2 = 0;
};

// Plain; at most 512 entries.
struct EccPendingErrorInfo {
    std::vector<EccPendingError> entries;
};

struct QueryEccErrorsParam {
    uint32_t select0 = 0;
    uint32_t select1 = 0;
    uint32_t select2 = 1;
};

}  // namespace qzmp
