#include "platform/cml/linux/ap/render/access_point_render.h"

#include <type_traits>

#include "platform/cml/common/mkis/mkis_provider.h"

namespace qzmp::linux_ {

namespace {

template <typename Cmd>
Sv<typename Cmd::Result> renderCommand(const std::shared_ptr<RenderContext> &ctx, const typename Cmd::Param &param) {
    using R = Sv<typename Cmd::Result>;
    if (!ctx) return R();
    const auto handle = ctx->getIntf<Cmd::kIntf>();
    if (handle.state != MKIS_OK) return R(toQzmpReturn(handle.state));
    // A handle without an implementation behind it is an interface not offered.
    if (!handle.value.callable()) return R();
    if constexpr (std::is_same_v<typename Cmd::Param, NoParam>) {
        (void)param;
        return handle.value.callable()();
    } else {
        return handle.value.callable()(param);
    }
}

}  // namespace

// Each command holds its own reference to the render context while it runs.
#define QZ_AP_DEFINE_RENDER_EXEC(CMD, INTF, PARAM, RESULT) \
    template <> \
    Sv<CMD::Result> AccessPoint::doExec<CMD>(const CMD::Param &param) { \
        return renderCommand<CMD>(renderContextForCommand(), param); \
    }
QZ_AP_RENDER_COMMANDS(QZ_AP_DEFINE_RENDER_EXEC)
#undef QZ_AP_DEFINE_RENDER_EXEC

}  // namespace qzmp::linux_
