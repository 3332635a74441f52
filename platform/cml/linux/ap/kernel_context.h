// The two kernel contexts of an access point, as the access point sees them:
// the misc context (the kernel interface provider of the GPU's misc node) and
// the render context (the provider of its DRM render node).  The production
// contexts wrap the providers; tests put their own behind the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/render/render_mkis_intf.h"

namespace qzmp::linux_ {

class MiscMkisProvider;
class RenderMkisProvider;

class MiscContext {
public:
    virtual ~MiscContext() = default;

    // Opens the node, negotiates the protocol and loads the interface list.
    virtual MkisSv<int> init() = 0;
    // Lets the accessor inspect the interface list.
    virtual MkisSv<int> postInit() = 0;
    // Hands the device's chip family to the accessor.
    virtual void setDevArch(uint32_t arch) = 0;

    // The handle of one interface, negotiated against the driver's list as
    // it was loaded last (the provider keeps the outcome until then).
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) virtual MkisSv<MiscMkisIntf<NAME>> get##NAME() const = 0;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    template <MiscMkisIntfName Id>
    MkisSv<MiscMkisIntf<Id>> getIntf() const;

    // The provider whose handles getIntf hands out, when the context is one
    // (its handles can then be called where the provider keeps them); null
    // for any other context.
    const MiscMkisProvider *provider() const { return provider_; }

protected:
    MiscContext() = default;
    explicit MiscContext(const MiscMkisProvider *provider) : provider_(provider) {}
    MiscContext(const MiscContext &) = delete;
    MiscContext &operator=(const MiscContext &) = delete;

private:
    const MiscMkisProvider *const provider_ = nullptr;
};

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    template <> \
    inline MkisSv<MiscMkisIntf<NAME>> MiscContext::getIntf<NAME>() const { \
        return get##NAME(); \
    }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

class RenderContext {
public:
    virtual ~RenderContext() = default;
    // Opens the node, probes the protocol and loads the interface list.
    virtual MkisSv<int> init() = 0;
    // Loads the engine's core table.
    virtual MkisSv<int> postInit() = 0;

    // The handle of one video-engine interface, negotiated against the
    // driver's list as it was loaded last.  A context that serves none
    // answers "not offered".
    virtual MkisSv<RenderMkisIntf<GetVpuUtil>> getGetVpuUtil() const {
        return MkisSv<RenderMkisIntf<GetVpuUtil>>(MKIS_NOT_OFFERED);
    }
    virtual MkisSv<RenderMkisIntf<GetVpuSsMetrics>> getGetVpuSsMetrics() const {
        return MkisSv<RenderMkisIntf<GetVpuSsMetrics>>(MKIS_NOT_OFFERED);
    }
    virtual MkisSv<RenderMkisIntf<GetVpuSsStates>> getGetVpuSsStates() const {
        return MkisSv<RenderMkisIntf<GetVpuSsStates>>(MKIS_NOT_OFFERED);
    }
    virtual MkisSv<RenderMkisIntf<GetVpuClock>> getGetVpuClock() const {
        return MkisSv<RenderMkisIntf<GetVpuClock>>(MKIS_NOT_OFFERED);
    }
    virtual MkisSv<RenderMkisIntf<GetVpuSpec>> getGetVpuSpec() const {
        return MkisSv<RenderMkisIntf<GetVpuSpec>>(MKIS_NOT_OFFERED);
    }

    template <RenderMkisIntfName Id>
    MkisSv<RenderMkisIntf<Id>> getIntf() const {
        if constexpr (Id == GetVpuUtil)
            return getGetVpuUtil();
        else if constexpr (Id == GetVpuSsMetrics)
            return getGetVpuSsMetrics();
        else if constexpr (Id == GetVpuSsStates)
            return getGetVpuSsStates();
        else if constexpr (Id == GetVpuClock)
            return getGetVpuClock();
        else
            return getGetVpuSpec();
    }

protected:
    RenderContext() = default;
    RenderContext(const RenderContext &) = delete;
    RenderContext &operator=(const RenderContext &) = delete;
};

// How an access point makes its contexts.  A factory that gives null counts as
// a provider that could not be made (kernel-interface state 1).
struct KernelContextFactory {
    // Misc node name, such as qzgpu.0.
    std::function<std::shared_ptr<MiscContext>(const std::string &nodeName)> misc;
    // Render node name (renderD128), chip family, vGPU id (0 for a GPU).  An
    // empty one gives devices no render context.
    std::function<std::shared_ptr<RenderContext>(const std::string &nodeName, uint32_t arch, uint32_t vgpuId)> render;
};

// The production factory: misc contexts on MiscMkisProvider, render contexts
// on RenderMkisProvider.
const KernelContextFactory &defaultKernelContextFactory();

// A render context over an existing provider.
std::shared_ptr<RenderContext> makeRenderContext(std::shared_ptr<RenderMkisProvider> provider);

}  // namespace qzmp::linux_
