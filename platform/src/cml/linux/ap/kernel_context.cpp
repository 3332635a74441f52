/*
 * Wraps a MiscMkisProvider in the MiscContext interface by forwarding each call, and supplies the
 * default factory that makes such contexts from a node name.
 */
#include "platform/src/cml/linux/ap/kernel_context.h"

#include <utility>

#include "platform/src/cml/linux/ap/misc/misc_mkis_provider.h"

namespace qzmp::linux_ {

namespace {

// Shares ownership of the provider, which thus lives at least as long as the context. The getters
// are generated from the same .def list as the interface's pure virtuals, so the two stay in step.
class ProviderMiscContext final : public MiscContext {
public:
    explicit ProviderMiscContext(std::shared_ptr<MiscMkisProvider> provider) : provider_(std::move(provider)) {}

    MkisSv<int> init() override { return provider_->init(); }
    MkisSv<int> postInit() override { return provider_->postInit(); }
    void setDevArch(uint32_t arch) override { setMiscProviderDevArch(provider_, arch); }

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    MkisSv<MiscMkisIntf<NAME>> get##NAME() const override { return provider_->getIntf<NAME>(); }
#include "platform/src/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF

private:
    std::shared_ptr<MiscMkisProvider> provider_;
};

}  // namespace

std::shared_ptr<MiscContext> makeMiscContext(std::shared_ptr<MiscMkisProvider> provider) {
    // Keeps a context from ever holding a null provider, which its methods dereference unchecked.
    if (!provider) return nullptr;
    return std::make_shared<ProviderMiscContext>(std::move(provider));
}

const KernelContextFactory &defaultKernelContextFactory() {
    // Built on the first call and shared afterwards; the null second entry leaves render empty, so
    // test it before calling.
    static const KernelContextFactory factory{
        [](const std::string &nodeName) { return makeMiscContext(std::make_shared<MiscMkisProvider>(nodeName)); },
        nullptr,
    };
    return factory;
}

}  // namespace qzmp::linux_
