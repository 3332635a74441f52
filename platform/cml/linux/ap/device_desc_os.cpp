/*
 * Builds a device description from sysfs lookups alone: the misc node name gives the PCI address,
 * and that address gives the card and render nodes. The first lookup to fail ends the chain, so no
 * half-filled description leaves here.
 */
#include "platform/cml/linux/ap/device_desc_os.h"

#include "platform/cml/linux/ap/os_access.h"
#include "platform/cml/linux/constants.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

Sv<DevDesc> getDeviceDescFromOs(const std::string &miscName) {
    if (miscName.find('.') == std::string::npos) {
        QZ_LOGE << miscName << " format is not qzgpu.x";
        return Sv<DevDesc>(QZMP_FAILURE, DevDesc{});
    }
    const std::string sbdf = AccessOs::getPciBdfFromSysfs(miscName);
    if (sbdf.empty()) return Sv<DevDesc>(QZMP_FAILURE, DevDesc{});
    const auto card = AccessOs::getDrmDevPath(sbdf, CARD_PREFIX);
    // The lookup's own state is dropped; callers see QZMP_FAILURE whichever step failed.
    if (card.state != QZMP_OK) return Sv<DevDesc>(QZMP_FAILURE, DevDesc{});
    const auto render = AccessOs::getDrmDevPath(sbdf, RENDER_PREFIX);
    if (render.state != QZMP_OK) return Sv<DevDesc>(QZMP_FAILURE, DevDesc{});

    DevDesc desc;
    desc.sbdf = sbdf;
    // Both capabilities get a definite false, without a lookup.
    desc.mpcCapable.set(false);
    desc.linkCapable.set(false);
    desc.gpuPath.set(DEV_DIR + "/" + miscName);
    desc.primaryPath.set(card.value);
    desc.renderPath.set(render.value);
    return Sv<DevDesc>::ok(std::move(desc));
}

}  // namespace qzmp::linux_
