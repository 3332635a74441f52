/*
 * Lists the MPC instances of a parent GPU, which the model manager is asked for by the parent's
 * sbdf in text form.
 */
#include <algorithm>

#include "platform/cml/model_manager.h"
#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

Sv<std::vector<DevCuid>> MpcParentDevice::getMpcInstCuids() {
    using R = Sv<std::vector<DevCuid>>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, {});
    const uint64_t sbdf = coreModel->getCuid().sbdf;
    const auto set = modelManager->listMpcInstCuids(sbdfToString(sbdf));
    if (set.state != QZMP_OK) {
        QZ_LOGE << "Failed to list mpc instance cuids for pcie device : " << sbdf;
        return R(set.state, {});
    }
    std::vector<DevCuid> list(set.value.begin(), set.value.end());
    // Sorting by ascending intId gives callers an order that does not depend on the set's own.
    std::sort(list.begin(), list.end(), [](const DevCuid &a, const DevCuid &b) { return a.intId < b.intId; });
    return R::ok(std::move(list));
}

}  // namespace qzmp
