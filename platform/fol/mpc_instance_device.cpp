/*
 * Answers an MPC instance's questions about related devices. It refuses to list virtual devices,
 * and it finds its parent by taking the parent's id from the core model and searching the model
 * manager's PCIe list for it.
 */
#include "platform/cml/model_manager.h"
#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

Sv<std::vector<DevCuid>> MpcInstanceDevice::getVirtDevCuids() {
    return Sv<std::vector<DevCuid>>(initialized_.load() ? QZMP_NOT_SUPPORTED : QZMP_NOT_INITIALIZED, {});
}

Sv<DevCuid> MpcInstanceDevice::getMpcParentCuid() {
    using R = Sv<DevCuid>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, DevCuid{});
    const auto parentId = coreModel->queryMpcParentId();
    if (parentId.state != QZMP_OK) return R(parentId.state, DevCuid{});
    const auto devices = modelManager->listPcieCuids();
    // The listing's own state is replaced by a general failure, whereas a failed parent-id query
    // passes its state on.
    if (devices.state != QZMP_OK) {
        QZ_LOGE << "Failed to list pcie device";
        return R(QZMP_FAILURE, DevCuid{});
    }
    for (const auto &key : devices.value)
        if (key.intId == parentId.value) return R::ok(key);
    QZ_LOGE << "Mpc parent not found for : " << devCuidToString(coreModel->getCuid());
    return R(QZMP_NOT_FOUND, DevCuid{});
}

}  // namespace qzmp
