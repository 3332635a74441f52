/*
 * Adapts the misc and render interface providers to the context classes that an access point works
 * with, and supplies the factory that makes them. The adapters add no logic: calls go straight to
 * the provider and its answers come back unchanged. They differ in ownership, as a misc context
 * contains its provider while a render context shares one that may also be held elsewhere.
 */
#include "platform/cml/linux/ap/kernel_context.h"

#include <utility>

#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "platform/cml/linux/ap/render/render_mkis_provider.h"

namespace qzmp::linux_ {

namespace {

// A misc context with its provider held in place: the two in one allocation.
class OwnMiscContext final : public MiscContext {
public:
    // The base keeps the provider's address; nothing reads it before the
    // provider is made.
    explicit OwnMiscContext(const std::string &nodeName) : MiscContext(&provider_), provider_(nodeName) {}

    MkisSv<int> init() override { return provider_.init(); }
    MkisSv<int> postInit() override { return provider_.postInit(); }
    void setDevArch(uint32_t arch) override { provider_.setAccessorParam(arch); }

// Expands to one override per entry of the list that also generates the base's pure virtuals, so
// the two cannot drift apart.
#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    MkisSv<MiscMkisIntf<NAME>> get##NAME() const override { return provider_.getIntf<NAME>(); }
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

private:
    // The base holds this member's address, so the context must never be copied or moved; the
    // base's deleted copy operations ensure that.
    MiscMkisProvider provider_;
};

class ProviderRenderContext final : public RenderContext {
public:
    // The provider must not be null, as the methods dereference it unchecked; makeRenderContext
    // filters null out beforehand.
    explicit ProviderRenderContext(std::shared_ptr<RenderMkisProvider> provider) : provider_(std::move(provider)) {}

    MkisSv<int> init() override { return provider_->init(); }
    MkisSv<int> postInit() override { return provider_->postInit(); }

    // Without an override here, an interface would fall back to the base's "not offered" answer,
    // even if the driver has it.
    MkisSv<RenderMkisIntf<GetVpuUtil>> getGetVpuUtil() const override { return provider_->getIntf<GetVpuUtil>(); }
    MkisSv<RenderMkisIntf<GetVpuSsMetrics>> getGetVpuSsMetrics() const override {
        return provider_->getIntf<GetVpuSsMetrics>();
    }
    MkisSv<RenderMkisIntf<GetVpuSsStates>> getGetVpuSsStates() const override {
        return provider_->getIntf<GetVpuSsStates>();
    }
    MkisSv<RenderMkisIntf<GetVpuClock>> getGetVpuClock() const override { return provider_->getIntf<GetVpuClock>(); }
    MkisSv<RenderMkisIntf<GetVpuSpec>> getGetVpuSpec() const override { return provider_->getIntf<GetVpuSpec>(); }

private:
    std::shared_ptr<RenderMkisProvider> provider_;
};

}  // namespace

std::shared_ptr<RenderContext> makeRenderContext(std::shared_ptr<RenderMkisProvider> provider) {
    if (!provider) return nullptr;
    return std::make_shared<ProviderRenderContext>(std::move(provider));
}

const KernelContextFactory &defaultKernelContextFactory() {
    // Built once, on the first call, and shared by all callers; the returned reference stays valid
    // until static objects are destroyed at exit.
    static const KernelContextFactory factory{
        [](const std::string &nodeName) -> std::shared_ptr<MiscContext> {
            return std::make_shared<OwnMiscContext>(nodeName);
        },
        [](const std::string &nodeName, uint32_t arch, uint32_t vgpuId) {
            return makeRenderContext(std::make_shared<RenderMkisProvider>(nodeName, arch, vgpuId));
        },
    };
    return factory;
}

}  // namespace qzmp::linux_
