// The command table of the access point: every command is one instance of
// doExec, made here.
#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/linux/ap/access_point.h"
#include "platform/cml/linux/ap/device_uuid.h"
#include "platform/cml/linux/ap/mdev/mdev_type.h"
#include "platform/cml/linux/ap/mdev/mdev_virtual.h"
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "platform/cml/linux/ap/pci_access.h"
#include "platform/cml/linux/ap/topology_cmds.h"
#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/event_readout.h"
#include "platform/cml/linux/fs_helper.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// The requests that building a device makes more than once.
template <typename Cmd>
constexpr bool kKeptAtStartUp = std::is_same_v<Cmd, QueryFwVersionsCmd> || std::is_same_v<Cmd, QueryDeviceInfoRomCmd> ||
                                std::is_same_v<Cmd, QueryDeviceNameCmd>;

template <typename Handle, typename P>
auto callHandle(const Handle &handle, const P &param) {
    if constexpr (std::is_same_v<P, NoParam>) {
        (void)param;
        return handle.callable()();
    } else {
        return handle.callable()(param);
    }
}

// The provider's kept handle of Id called with `param` where it is kept
// (MkisProvider::callKept).
template <MiscMkisIntfName Id, typename R, typename P, typename OnState, typename OnNone>
R callKept(const MiscMkisProvider &provider, const P &param, OnState &&onState, OnNone &&onNone) {
    if constexpr (std::is_same_v<P, NoParam>) {
        (void)param;
        return provider.callKept<Id, R>(onState, onNone);
    } else {
        return provider.callKept<Id, R>(onState, onNone, param);
    }
}

}  // namespace

template <typename Cmd>
Sv<typename Cmd::Result> AccessPoint::miscCommand(const MiscContext &ctx, const typename Cmd::Param &param) {
    using R = Sv<typename Cmd::Result>;
    const auto lookUp = [&]() -> R {
        const auto handle = ctx.getIntf<Cmd::kIntf>();
        if (handle.state != MKIS_OK) return R(toQzmpReturn(handle.state));
        // A handle without an implementation behind it is an interface not offered.
        if (!handle.value.callable()) return R();
        return callHandle(handle.value, param);
    };
    // The provider's kept handle is called where it is kept, not copied out.
    const MiscMkisProvider *provider = ctx.provider();
    if (provider == nullptr) return lookUp();
    return callKept<Cmd::kIntf, R>(
        *provider, param, [](MkisError state) { return R(toQzmpReturn(state)); }, lookUp);
}

template <typename Cmd>
Sv<typename Cmd::Result> AccessPoint::vgpuCommand(const std::shared_ptr<MiscContext> &ctx) {
    using R = Sv<typename Cmd::Result>;
    if (cuid_.type != DEV_TYPE_MDEV) return R();
    MdevVirtual mdev(desc_->uuid);
    const auto vgpuId = mdev.getVgpuId();
    if (vgpuId.state != QZMP_OK) return R(vgpuId.state);
    if (!ctx) return R();
    const auto handle = ctx->getIntf<Cmd::kIntf>();
    if (handle.state != MKIS_OK) return R(toQzmpReturn(handle.state));
    if (!handle.value.callable()) return R();
    return handle.value.callable()(vgpuId.value);
}

template <typename Cmd>
Sv<typename Cmd::Result> AccessPoint::mdevCommand(const typename Cmd::Param &param) {
    using R = Sv<typename Cmd::Result>;
    const bool instanceOrVirtual = cuid_.type == DEV_TYPE_MPCI || cuid_.type == DEV_TYPE_MDEV;
    if constexpr (std::is_same_v<Cmd, QueryAvailableInstancesCmd>) {
        if (instanceOrVirtual) return R();
        return MdevPhysical(sbdfToString(cuid_.sbdf), startUpAnswers()).getAvailableInstances(param);
    } else if constexpr (std::is_same_v<Cmd, QuerySupportedVirtTypesCmd> ||
                         std::is_same_v<Cmd, QueryAvailableVirtTypesCmd>) {
        (void)param;
        if (instanceOrVirtual) return R();
        // A start-up knows whether the host has the mediated-device bus
        // before it builds the function's paths (the listing asks that first).
        if (StartUpAnswers *answers = startUpAnswers(); answers != nullptr && !isMdevBusPresent(answers))
            return R(QZMP_NOT_SUPPORTED);
        const std::string sbdf = sbdfToString(cuid_.sbdf);
        MdevPhysical parent(sbdf, startUpAnswers());
        const auto ids = std::is_same_v<Cmd, QuerySupportedVirtTypesCmd> ? parent.getSupportedTypeIds()
                                                                         : parent.getAvailableTypeIds();
        if (ids.state != QZMP_OK) return R(ids.state);
        std::vector<MdevVirtType> types;
        for (const auto &id : ids.value) {
            auto decoded = MdevType(sbdf, id).decode();
            if (decoded.state != QZMP_OK) return R(QZMP_FAILURE, std::move(types));
            types.push_back(std::move(decoded.value));
        }
        return R::ok(std::move(types));
    } else if constexpr (std::is_same_v<Cmd, QueryVirtTypeCmd>) {
        (void)param;
        if (cuid_.type != DEV_TYPE_MDEV) return R();
        MdevVirtual mdev(desc_->uuid);
        const auto parent = mdev.getParentSbdf();
        const auto typeId = mdev.getTypeId();
        if (parent.state != QZMP_OK || typeId.state != QZMP_OK) return R(QZMP_FAILURE);
        auto decoded = MdevType(parent.value, typeId.value).decode();
        if (decoded.state != QZMP_OK) return R(decoded.state);
        return decoded;
    } else {
        static_assert(std::is_same_v<Cmd, QueryVgpuIdCmd>);
        (void)param;
        if (cuid_.type != DEV_TYPE_MDEV) return R();
        return MdevVirtual(desc_->uuid).getVgpuId();
    }
}

Sv<PcieInfo> AccessPoint::pcieInfoFromOs() const {
    // A virtual GPU carries its parent's address, so this is always a function
    // that sysfs knows.
    PciAccess pci(sbdfToString(cuid_.sbdf));
    PciSysfsInfo info;
    if (pci.getPciInfo(info) != 0) return Sv<PcieInfo>(QZMP_FAILURE, PcieInfo{});
    return Sv<PcieInfo>::ok(toPcieInfo(info));
}

Sv<std::string> AccessPoint::affinity(uint32_t type) const {
    std::string path = PCI_DRIVER_DIR + "/" + desc_->sbdf + "/";
    auto log = [](qzsdk::LogLevel level) {
        return qzsdk::LogRecord(__FILE_NAME__, __LINE__, "doExec<qzmp::QueryAffinityWithinNodeCmd>", level);
    };
    switch (type) {
    case 0:
        path += "local_cpulist";
        log(qzsdk::LOG_INFO) << "cpu affinity string file path is " << path;
        break;
    case 1:
        path += "local_cpus";
        log(qzsdk::LOG_INFO) << "cpu affinity bitmask file path is " << path;
        break;
    case 2:
        path += "numa_node";
        log(qzsdk::LOG_INFO) << "memory affinity file path is " << path;
        break;
    default:
        log(qzsdk::LOG_ERROR) << "invalid affinity type. type is " << type;
        return Sv<std::string>(QZMP_NOT_SUPPORTED, std::string());
    }
    std::string text;
    if (FsHelper::read(path, text) < 0) return Sv<std::string>(QZMP_FILE_READ_FAILED, std::string());
    return Sv<std::string>::ok(trimSpace(text));
}

std::string eventReportPath(uint64_t intId) {
    // The directory is "gpu" and the internal id's low 32 bits in at least two
    // lower-case hex digits; an id of 256 or more simply gets more digits.
    // The event sets name the same files by the device's position in the
    // library's order, which equals the internal id on the hosts the driver
    // numbers from 0 without gaps.
    char name[16];
    std::snprintf(name, sizeof name, "gpu%02x", static_cast<unsigned>(intId & 0xFFFFFFFFu));
    return PROC_DRIVER_DIR + "/" + name + EVENT_REPORT_SUFFIX;
}

namespace {

// Marks the start and the end of a reset's render window on the counter,
// however the reset ends.
class ReopenWindow {
public:
    explicit ReopenWindow(std::atomic<uint32_t> *count) : count_(count) {
        if (count_) count_->fetch_add(1);
    }
    ~ReopenWindow() {
        if (count_) count_->fetch_add(1);
    }
    ReopenWindow(const ReopenWindow &) = delete;
    ReopenWindow &operator=(const ReopenWindow &) = delete;

private:
    std::atomic<uint32_t> *count_;
};

}  // namespace

template <typename Cmd>
Sv<typename Cmd::Result> AccessPoint::doExec(const typename Cmd::Param &param) {
    using R = Sv<typename Cmd::Result>;
    if constexpr (kKeptAtStartUp<Cmd>) {
        // Kept per device and command: a command with a parameter would need it in the key.
        static_assert(std::is_same_v<typename Cmd::Param, NoParam>);
        // A start-up answers a request it has made already from its own reply.
        if (StartUpAnswers *answers = startUpAnswers())
            return answers->answer<Cmd, R>(cuid_, [&] { return execNow<Cmd>(param); });
    }
    return execNow<Cmd>(param);
}

template <typename Cmd>
Sv<typename Cmd::Result> AccessPoint::execNow(const typename Cmd::Param &param) {
    using R = Sv<typename Cmd::Result>;
    constexpr CmdKind kind = Cmd::kKind;
    if constexpr (kind == kPciTopologyKind) {
        return runPciTopologyCmd(Cmd{}, param);
    } else if constexpr (kind == CmdKind::UNSERVED) {
        (void)param;
        return R();
    } else if constexpr (kind == CmdKind::CACHED) {
        (void)param;
        return R(descState_, *desc_);
    } else if constexpr (kind == CmdKind::EFUSE) {
        (void)param;
        const auto data =
            doExec<QueryEfuseDataCmd>(QueryEfuseDataParam{kEfuseIdentityStartBit, kEfuseIdentityBitCount});
        if (data.state != QZMP_OK) return R(QZMP_NOT_SUPPORTED, Efuse{});
        return decodeEfuse(cuid_.arch, data.value);
    } else if constexpr (kind == CmdKind::AFFINITY) {
        return affinity(param);
    } else if constexpr (kind == CmdKind::VGPU) {
        (void)param;
        return vgpuCommand<Cmd>(miscContext());
    } else if constexpr (kind == CmdKind::MDEV) {
        return mdevCommand<Cmd>(param);
    } else if constexpr (kind == CmdKind::EVENT_REPORTS) {
        (void)param;
        return readOut(eventReportPath(cuid_.intId));
    } else {
        // A reset closes the render context and opens it again: render
        // commands meanwhile end on AccessReleased (renderContextForCommand).
        const ReopenWindow window(kind == CmdKind::RESET ? &renderReopenings_ : nullptr);
        if constexpr (kind == CmdKind::CLOSE_RENDER || kind == CmdKind::RESET) setRenderContext(nullptr);
        // Fixed while the access point is initialised (see miscContext_).
        const MiscContext *ctx = miscContext().get();
        if (!ctx) return R();

        if constexpr (kind == CmdKind::PCIE_FALLBACK) {
            const auto fromOs = [&](uint32_t raw) -> R {
                QZ_LOG_AT(__FILE_NAME__, __LINE__, "doExec<qzmp::QueryPcieInfoCmd>", qzsdk::LOG_ERROR)
                    << "get pci info from kmd error. error state is " << raw;
                return pcieInfoFromOs();
            };
            const auto lookUp = [&]() -> R {
                const auto handle = ctx->getIntf<Cmd::kIntf>();
                if (handle.state != MKIS_OK || !handle.value.callable())
                    return fromOs(handle.state != MKIS_OK ? handle.state : MKIS_NOT_OFFERED);
                return callHandle(handle.value, param);
            };
            // The provider's kept handle is called where it is kept (see miscCommand).
            const MiscMkisProvider *provider = ctx->provider();
            if (provider == nullptr) return lookUp();
            return callKept<Cmd::kIntf, R>(
                *provider, param, [&](MkisError state) { return fromOs(state); }, lookUp);
        } else if constexpr (kind == CmdKind::RESET) {
            const auto handle = ctx->getIntf<Cmd::kIntf>();
            if (handle.state != MKIS_OK) return R(toQzmpReturn(handle.state), 0);
            if (!handle.value.callable()) return R();
            const R result = callHandle(handle.value, param);
            const auto reopened = initRenderContext();
            QZ_LOG_AT(__FILE_NAME__, __LINE__, "doExec<qzmp::ResetDeviceCmd>", qzsdk::LOG_INFO)
                << "device " << cuid_.intId << " render context reinit state is "
                << static_cast<uint32_t>(reopened.state);
            return result;
        } else {
            return miscCommand<Cmd>(*ctx, param);
        }
    }
}

#define QZ_AP_INSTANTIATE(CMD) template Sv<CMD::Result> AccessPoint::doExec<CMD>(const CMD::Param &);
#define QZ_AP_INSTANTIATE_MISC(CMD, INTF, KIND) QZ_AP_INSTANTIATE(CMD)
#define QZ_AP_INSTANTIATE_UNSERVED(CMD, RESULT) QZ_AP_INSTANTIATE(CMD)
QZ_AP_MISC_COMMANDS(QZ_AP_INSTANTIATE_MISC)
QZ_AP_UNSERVED_COMMANDS(QZ_AP_INSTANTIATE_UNSERVED)
QZ_AP_INSTANTIATE(QueryDevDescCmd)
QZ_AP_INSTANTIATE(QueryEfuseCmd)
QZ_AP_INSTANTIATE(QueryTopologyLevelCmd)
QZ_AP_INSTANTIATE(QueryNicDevicesCmd)
QZ_AP_INSTANTIATE(QueryAffinityWithinNodeCmd)
QZ_AP_INSTANTIATE(QueryAvailableInstancesCmd)
QZ_AP_INSTANTIATE(QuerySupportedVirtTypesCmd)
QZ_AP_INSTANTIATE(QueryAvailableVirtTypesCmd)
QZ_AP_INSTANTIATE(QueryVirtTypeCmd)
QZ_AP_INSTANTIATE(QueryVgpuIdCmd)
QZ_AP_INSTANTIATE(QueryEventReportsCmd)

}  // namespace qzmp::linux_
