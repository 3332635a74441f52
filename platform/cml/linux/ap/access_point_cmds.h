// The device commands of the access point: one type per command, naming the
// kernel interface that serves it, its parameter and its result.
//
// AccessPoint::doExec<Cmd> runs a command.  Kernel-backed commands share one
// shape: no misc context gives "not supported" (6); an interface that cannot
// be had gives its mapped state; otherwise the interface's answer comes back
// unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/device_uuid.h"
#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/cml/linux/event_readout.h"

namespace qzmp {

// The parameter of a command that takes none.
struct NoParam {};

enum class CmdKind : uint32_t {
    COMMON,         // the common shape on the misc node
    PCIE_FALLBACK,  // the common shape, sysfs when the interface cannot be had
    CLOSE_RENDER,   // closes the render context first
    RESET,          // closes the render context and opens it again afterwards
    VGPU,           // mediated virtual GPUs only; the vGPU id is the parameter
    UNSERVED,       // not served on Linux: always state 6
    CACHED,         // the description read when the device started
    EFUSE,          // efuse words decoded by the chip family's layout
    AFFINITY,       // a file of the device's PCI directory
    MDEV,           // the mediated-device tree in sysfs
    EVENT_REPORTS,  // the kernel's event-report file of the device
    PCI_TOPOLOGY,   // the PCI tree and the host's network adapters in sysfs
};

namespace detail {
template <typename Sig>
struct SigParam;
template <typename R>
struct SigParam<R()> {
    using type = NoParam;
};
template <typename R, typename P>
struct SigParam<R(const P &)> {
    using type = P;
};
template <typename R, typename P>
struct SigParam<R(P)> {
    using type = P;
};
}  // namespace detail

// Records of commands that no driver on Linux answers.
struct SystemSharedMemoryUsage {};
struct PfmMemDesc {};
struct DisplayCapability {};
struct DisplayInfo {};

// Commands on the misc node: X(command, interface, kind).
#define QZ_AP_MISC_COMMANDS(X) \
    X(QueryGpuStatusCmd, QueryGpuStatus, COMMON) \
    X(QueryMemoryUsageCmd, QueryMemUsage, COMMON) \
    X(QueryProcessMemoryUsageCmd, QueryProcMemState, COMMON) \
    X(QueryPcieInfoCmd, QueryPciConfigData, PCIE_FALLBACK) \
    X(QueryP2pStatusCmd, QueryP2pStatus, COMMON) \
    X(QuerySupportedMpcProfilesCmd, QueryMpcProfList, COMMON) \
    X(QuerySupportedMpcConfigurationsCmd, QueryMpcConfList, COMMON) \
    X(QueryMpcInstListCmd, QueryMpcInstList, COMMON) \
    X(SetMpcConfCmd, SetMpcConf, CLOSE_RENDER) \
    X(QueryMpcParentIdCmd, QueryMpcParent, COMMON) \
    X(QueryMpcProfileCmd, QueryMpcProf, COMMON) \
    X(SetMpcSwitchCmd, SetMpcSwitch, CLOSE_RENDER) \
    X(QueryMpcConfigurationCmd, QueryMpcConf, COMMON) \
    X(QueryQzlinkSpecCmd, QueryQzlinkSpec, COMMON) \
    X(QueryQzlinkCapStatusCmd, QueryQzlinkCapStatus, COMMON) \
    X(QueryQzlinkStateCmd, QueryQzlinkState, COMMON) \
    X(QueryQzlinkErrCounterCmd, QueryQzlinkErrCounter, COMMON) \
    X(ResetQzlinkErrCounterCmd, ResetQzlinkErrCounter, COMMON) \
    X(QueryQzlinkLayoutsCmd, QueryQzlinkLayouts, COMMON) \
    X(QueryQzlinkRemoteDevInfoCmd, QueryQzlinkRemoteDev, COMMON) \
    X(QueryQzlinkShortestPathsCmd, QueryQzlinkShortestPaths, COMMON) \
    X(StartPciePerfCmd, StartPciePerf, COMMON) \
    X(QueryPciePerfDataCmd, QueryPciePerfData, COMMON) \
    X(StopPciePerfCmd, StopPciePerf, COMMON) \
    X(ResetGpuCmd, ResetGpu, COMMON) \
    X(QueryProcessGpuUtilCmd, QueryProcGpuUtil, COMMON) \
    X(QueryPcieSlotInfoCmd, QueryPcieSlotInfo, COMMON) \
    X(QueryDeviceInfoRomCmd, QueryInfoRom, COMMON) \
    X(QueryVgpuUtilCmd, QueryVgpuUtil, VGPU) \
    X(QueryGuestMemoryUsageCmd, QueryVgpuMemInfo, VGPU) \
    X(QueryPcieReplayCounterCmd, QueryPcieReplayCounter, COMMON) \
    X(StartQzlinkPerfCmd, StartQzlinkPerf, COMMON) \
    X(QueryQzlinkPerfDataCmd, QueryQzlinkPerfData, COMMON) \
    X(StopQzlinkPerfCmd, StopQzlinkPerf, COMMON) \
    X(QueryQzlinkSerdesStatusCmd, QueryQzlinkSerdesStatus, COMMON) \
    X(ResetEventBufferCmd, ResetDeviceEventMsgs, COMMON) \
    X(ResetGpuHwErrorCountsCmd, ResetGpuHwErrorCounts, COMMON) \
    X(QueryEccPageRetirementCountCmd, QueryEccRetiredPagesCnt, COMMON) \
    X(QueryEccPageRetirementInfoCmd, QueryEccRetiredPagesInfo, COMMON) \
    X(QueryEccPendingErrorInfoCmd, QueryEccRetiredPagesPendingInfo, COMMON) \
    X(QueryEccModeInfoCmd, QueryEccMode, COMMON) \
    X(SetEccModeCmd, SetEccMode, COMMON) \
    X(ResetDeviceCmd, ResetDevice, RESET) \
    X(QueryClockCmd, QueryClock, COMMON) \
    X(QueryFwVersionsCmd, QuerySmcFwVersion, COMMON) \
    X(QueryFanCountCmd, QueryFanChnlCount, COMMON) \
    X(QueryFanSpeedCmd, QueryFanSpeed, COMMON) \
    X(QueryPowerUsageCmd, QueryPower, COMMON) \
    X(QueryTemperatureCmd, QueryTemper, COMMON) \
    X(QueryMemorySpecCmd, QueryDdrCap, COMMON) \
    X(QueryGpuSpecCmd, QueryGpuCap, COMMON) \
    X(QueryDispInterfacesCmd, QueryDisplayInterfaceSpec, COMMON) \
    X(QueryEfuseDataCmd, QueryEfuseData, COMMON) \
    X(QueryMemoryTemperatureCmd, QueryMemoryTemperature, COMMON) \
    X(QueryMemoryEdcCmd, QueryMemEdc, COMMON) \
    X(QueryVoltageCmd, QueryVoltage, COMMON) \
    X(QueryTemperatureLimitCmd, QueryTemperatureLimitInfo, COMMON) \
    X(QueryPerfStateCmd, QueryPstate, COMMON) \
    X(SetPerfStateCmd, SetPstate, COMMON) \
    X(QueryEccErrorsCmd, QueryEccErr, COMMON) \
    X(ClearEccErrorCountsCmd, ClearEccErr, COMMON) \
    X(QueryDeviceNameCmd, QueryDevName, COMMON) \
    X(QueryPowerLimitCmd, QueryPowerLimit, COMMON)

// Commands that Linux does not serve: X(command, result).
#define QZ_AP_UNSERVED_COMMANDS(X) \
    X(QueryU64UnsupportedCmd, uint64_t) \
    X(QuerySystemSharedMemoryUsageCmd, SystemSharedMemoryUsage) \
    X(UnusedIntCommandACmd, int32_t) \
    X(UnusedIntCommandBCmd, int32_t) \
    X(QueryPfmMemDescCmd, PfmMemDesc) \
    X(PfmCommand3Cmd, uint32_t) \
    X(PfmCommand4Cmd, int32_t) \
    X(PfmCommand5Cmd, int32_t) \
    X(PfmCommand6Cmd, int32_t) \
    X(PfmCommand7Cmd, int32_t) \
    X(PfmCommand8Cmd, int32_t) \
    X(PfmCommand9Cmd, int32_t) \
    X(DispSettingCommand1Cmd, uint32_t) \
    X(DispSettingCommand2Cmd, int32_t) \
    X(DispSettingCommand3Cmd, int32_t) \
    X(QueryDisplayCapabilityCmd, DisplayCapability) \
    X(QueryDisplayInfoCmd, DisplayInfo)

#define QZ_AP_DECLARE_MISC_CMD(CMD, INTF, KIND) \
    struct CMD { \
        static constexpr CmdKind kKind = CmdKind::KIND; \
        static constexpr linux_::MiscMkisIntfName kIntf = linux_::INTF; \
        using Result = linux_::INTF##Result; \
        using Param = std::conditional_t<CmdKind::KIND == CmdKind::VGPU, NoParam, \
                                         typename detail::SigParam<linux_::INTF##Sig>::type>; \
    };
QZ_AP_MISC_COMMANDS(QZ_AP_DECLARE_MISC_CMD)
#undef QZ_AP_DECLARE_MISC_CMD

#define QZ_AP_DECLARE_UNSERVED_CMD(CMD, RESULT) \
    struct CMD { \
        static constexpr CmdKind kKind = CmdKind::UNSERVED; \
        using Result = RESULT; \
        using Param = NoParam; \
    };
QZ_AP_UNSERVED_COMMANDS(QZ_AP_DECLARE_UNSERVED_CMD)
#undef QZ_AP_DECLARE_UNSERVED_CMD

// The cached description.
struct QueryDevDescCmd {
    static constexpr CmdKind kKind = CmdKind::CACHED;
    using Result = DevDesc;
    using Param = NoParam;
};

// The chip's efuse identity.
struct QueryEfuseCmd {
    static constexpr CmdKind kKind = CmdKind::EFUSE;
    using Result = Efuse;
    using Param = NoParam;
};

// The CPU or memory affinity of the device: 0 the CPU list, 1 the CPU mask,
// 2 the NUMA node; the text as the file holds it, trimmed.
struct QueryAffinityWithinNodeCmd {
    static constexpr CmdKind kKind = CmdKind::AFFINITY;
    using Result = std::string;
    using Param = uint32_t;
};

// The mediated-device questions.  MPC instances and mediated devices have no
// vGPU types; only a mediated device has a type and a vGPU id of its own.
struct QueryAvailableInstancesCmd {
    static constexpr CmdKind kKind = CmdKind::MDEV;
    using Result = uint32_t;
    using Param = std::string;  // the type id
};
struct QuerySupportedVirtTypesCmd {
    static constexpr CmdKind kKind = CmdKind::MDEV;
    using Result = std::vector<MdevVirtType>;
    using Param = NoParam;
};
struct QueryAvailableVirtTypesCmd {
    static constexpr CmdKind kKind = CmdKind::MDEV;
    using Result = std::vector<MdevVirtType>;
    using Param = NoParam;
};
struct QueryVirtTypeCmd {
    static constexpr CmdKind kKind = CmdKind::MDEV;
    using Result = MdevVirtType;
    using Param = NoParam;
};
struct QueryVgpuIdCmd {
    static constexpr CmdKind kKind = CmdKind::MDEV;
    using Result = uint32_t;
    using Param = NoParam;
};

// The kernel's event records of the device, ascending by their order key.
struct QueryEventReportsCmd {
    static constexpr CmdKind kKind = CmdKind::EVENT_REPORTS;
    using Result = std::vector<EventReportInfo>;
    using Param = NoParam;
};

inline constexpr unsigned kMiscCommandCount = 63;
inline constexpr unsigned kUnservedCommandCount = 17;

}  // namespace qzmp
