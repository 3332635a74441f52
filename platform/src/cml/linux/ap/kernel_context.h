// The two kernel contexts of an access point, as the access point sees them:
// the misc context (the kernel interface provider of the GPU's misc node) and
// the render context (the provider of its DRM render node).  The production
// contexts wrap the providers; tests put their own behind the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/src/cml/common/mkis/misc_mkis_intf.h"
#include "platform/src/cml/common/state.h"

namespace qzmp::linux_ {

class MiscMkisProvider;

class MiscContext {
public:
    virtual ~MiscContext() = default;

    // Opens the node, negotiates the protocol and loads the interface list.
    virtual MkisSv<int> init() = 0;
    // Lets the accessor inspect the interface list.
    virtual MkisSv<int> postInit() = 0;
    // Hands the device's chip family to the accessor.
    virtual void setDevArch(uint32_t arch) = 0;

    // The handle of one interface, negotiated afresh on every call.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) virtual MkisSv<MiscMkisIntf<NAME>> get##NAME() const = 0;
#include "platform/src/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

    template <MiscMkisIntfName Id>
    MkisSv<MiscMkisIntf<Id>> getIntf() const;

protected:
    MiscContext() = default;
    MiscContext(const MiscContext &) = delete;
    MiscContext &operator=(const MiscContext &) = delete;
};

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT)                               \
    template <>                                                                \
    inline MkisSv<MiscMkisIntf<NAME>> MiscContext::getIntf<NAME>() const {    \
        return get##NAME();                                                    \
    }
#include "platform/src/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

class RenderContext {
public:
    virtual ~RenderContext() = default;
    virtual MkisSv<int> init() = 0;
    virtual MkisSv<int> postInit() = 0;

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
    // Render node name (renderD128), chip family, vGPU id (0 for a GPU).  Empty
    // while the library has no render provider: devices then get no render
    // context.
    std::function<std::shared_ptr<RenderContext>(const std::string &nodeName, uint32_t arch, uint32_t vgpuId)>
        render;
};

// The production factory: misc contexts on MiscMkisProvider; no render
// factory yet.
const KernelContextFactory &defaultKernelContextFactory();

// A misc context over an existing provider.
std::shared_ptr<MiscContext> makeMiscContext(std::shared_ptr<MiscMkisProvider> provider);

}  // namespace qzmp::linux_
