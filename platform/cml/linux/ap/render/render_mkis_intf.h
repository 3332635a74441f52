// The render-node kernel interfaces: their ids, signatures and version maps,
// and the contract of the render kernel accessor.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/common/mkis/mkis_intf.h"
#include "platform/cml/common/mkis/mkis_provider.h"
#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/render/render_records.h"

namespace qzmp::linux_ {

enum RenderMkisIntfName : uint32_t {
    GetVpuUtil = 100000,
    GetVpuSsMetrics = 100001,
    GetVpuSsStates = 100002,
    GetVpuClock = 100003,
    GetVpuSpec = 100004,
};

inline constexpr RenderMkisIntfName kRenderIntfIds[] = {GetVpuUtil, GetVpuSsMetrics, GetVpuSsStates, GetVpuClock,
                                                        GetVpuSpec};

using VpuUtilResult = std::vector<Sv<float>>;
using VpuClockResult = std::vector<Sv<uint32_t>>;
using VpuSpecResult = std::vector<VpuCoreSpecData>;
using VpuSsStatesResult = std::vector<std::vector<Sv<VpuSsInstState>>>;

using GetVpuUtilSig = Sv<VpuUtilResult>();
using GetVpuSsMetricsSig = Sv<VpuSsMetrics>(const QueryVpuSsMetricsParam &);
using GetVpuSsStatesSig = Sv<VpuSsStatesResult>();
using GetVpuClockSig = Sv<VpuClockResult>();
using GetVpuSpecSig = Sv<VpuSpecResult>();

using GetVpuUtilMap = std::map<uint32_t, qzsdk::Callable<GetVpuUtilSig>>;
using GetVpuSsMetricsMap = std::map<uint32_t, qzsdk::Callable<GetVpuSsMetricsSig>>;
using GetVpuSsStatesMap = std::map<uint32_t, qzsdk::Callable<GetVpuSsStatesSig>>;
using GetVpuClockMap = std::map<uint32_t, qzsdk::Callable<GetVpuClockSig>>;
using GetVpuSpecMap = std::map<uint32_t, qzsdk::Callable<GetVpuSpecSig>>;

using RenderIntfList = std::unordered_map<RenderMkisIntfName, VersionRange>;

// Implemented by the render kernel accessor, constructed with the descriptor
// of the open render node, which it never closes.
class RenderKernelAccessorBase {
public:
    virtual ~RenderKernelAccessorBase() = default;
    // Loads and keeps the engine's core table.
    virtual Sv<int> postInit() = 0;
    virtual void setArch(uint32_t arch) = 0;
    virtual uint32_t getArch() const = 0;
    // The driver's list of render interfaces.
    virtual Sv<RenderIntfList> mkisList(const MkisProbe &probe) = 0;
    // One version map per interface, built afresh on each call.
    virtual GetVpuUtilMap getVpuUtilVersions() = 0;
    virtual GetVpuSsMetricsMap getVpuSsMetricsVersions() = 0;
    virtual GetVpuSsStatesMap getVpuSsStatesVersions() = 0;
    virtual GetVpuClockMap getVpuClockVersions() = 0;
    virtual GetVpuSpecMap getVpuSpecVersions() = 0;

    // The maps the interface lookup reads: each built by its operation at the
    // interface's first lookup and kept while the accessor lives.
    const GetVpuUtilMap &keptGetVpuUtilMap() {
        return vpuUtil_.get([this] { return getVpuUtilVersions(); });
    }
    const GetVpuSsMetricsMap &keptGetVpuSsMetricsMap() {
        return vpuSsMetrics_.get([this] { return getVpuSsMetricsVersions(); });
    }
    const GetVpuSsStatesMap &keptGetVpuSsStatesMap() {
        return vpuSsStates_.get([this] { return getVpuSsStatesVersions(); });
    }
    const GetVpuClockMap &keptGetVpuClockMap() {
        return vpuClock_.get([this] { return getVpuClockVersions(); });
    }
    const GetVpuSpecMap &keptGetVpuSpecMap() {
        return vpuSpec_.get([this] { return getVpuSpecVersions(); });
    }

protected:
    RenderKernelAccessorBase() = default;
    RenderKernelAccessorBase(const RenderKernelAccessorBase &) = delete;
    RenderKernelAccessorBase &operator=(const RenderKernelAccessorBase &) = delete;

private:
    qzsdk::BuiltOnce<GetVpuUtilMap> vpuUtil_;
    qzsdk::BuiltOnce<GetVpuSsMetricsMap> vpuSsMetrics_;
    qzsdk::BuiltOnce<GetVpuSsStatesMap> vpuSsStates_;
    qzsdk::BuiltOnce<GetVpuClockMap> vpuClock_;
    qzsdk::BuiltOnce<GetVpuSpecMap> vpuSpec_;
};

}  // namespace qzmp::linux_

namespace qzmp {

template <>
struct MkisNameTraits<linux_::RenderMkisIntfName> {
    static constexpr unsigned kSlots = sizeof linux_::kRenderIntfIds / sizeof linux_::kRenderIntfIds[0];
};

// The render accessor's maps are small and few: it keeps them, without shared
// tables.
#define QZ_RENDER_INTF_TRAITS(NAME) \
    template <> \
    struct MkisIntfTraits<linux_::RenderMkisIntfName, linux_::NAME> { \
        using Signature = linux_::NAME##Sig; \
        static constexpr unsigned kSlot = linux_::NAME - linux_::GetVpuUtil; \
        static_assert(kSlot < MkisNameTraits<linux_::RenderMkisIntfName>::kSlots); \
        static const linux_::NAME##Map &versionMap(linux_::RenderKernelAccessorBase &a) { \
            return a.kept##NAME##Map(); \
        } \
        static qzsdk::VersionTable<Signature> sharedTable(linux_::RenderKernelAccessorBase &) { return {}; } \
    };
QZ_RENDER_INTF_TRAITS(GetVpuUtil)
QZ_RENDER_INTF_TRAITS(GetVpuSsMetrics)
QZ_RENDER_INTF_TRAITS(GetVpuSsStates)
QZ_RENDER_INTF_TRAITS(GetVpuClock)
QZ_RENDER_INTF_TRAITS(GetVpuSpec)
#undef QZ_RENDER_INTF_TRAITS

template <linux_::RenderMkisIntfName Id>
using RenderMkisIntf = MkisIntfOf<linux_::RenderMkisIntfName, Id>;

}  // namespace qzmp
