/*
 * Reports virtual device types on the host side and the figures of a mediated device on the other.
 * The constructor stores the device type and, for a whole device or an MPC parent, the list of
 * supported types. Lookups by type id search that stored list, whereas availability is asked of
 * the model at each call.
 */
#include "platform/fol/objects/virtual_feat_obj.h"

namespace qzmp {

VirtualFeatObj::VirtualFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model) return;
    type_ = model->getCuid().type;
    // For other device types virtTypes_ is not filled and keeps its default state, which
    // findVirtType then returns.
    if (type_ == DEV_TYPE_PHY || type_ == DEV_TYPE_MPCP) virtTypes_ = model->querySupportedVirtTypes();
}

Sv<std::vector<MdevVirtType>> VirtualFeatObj::getSupportedVirtTypes() const { return virtTypes_; }

Sv<std::vector<MdevVirtType>> VirtualFeatObj::getAvailableVirtTypes() const {
    if (hasNoTypes()) return Sv<std::vector<MdevVirtType>>(QZMP_NOT_SUPPORTED, {});
    return model()->queryAvailableVirtTypes();
}

Sv<uint32_t> VirtualFeatObj::getAvailableInstances(const std::string &typeId) const {
    if (hasNoTypes()) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryAvailableInstances(typeId);
}

Sv<uint32_t> VirtualFeatObj::findVirtType(const std::string &typeId) const {
    if (virtTypes_.state != QZMP_OK) return Sv<uint32_t>(virtTypes_.state, 0);
    for (const auto &type : virtTypes_.value) {
        // A type whose id could not be read hides every type after it.
        if (type.typeId.state != QZMP_OK) return Sv<uint32_t>(type.typeId.state, 0);
        // Returns the instance limit with its own state, so a matching type can still give a
        // failure. For a list of A, an unreadable id and B, A is found but B is not reached.
        if (type.typeId.value == typeId) return type.maxInstances;
    }
    return Sv<uint32_t>(QZMP_NOT_FOUND, 0);
}

Sv<MdevVirtType> VirtualFeatObj::getVirtType() const {
    if (!isMdev()) return Sv<MdevVirtType>(QZMP_NOT_SUPPORTED, MdevVirtType{});
    return model()->queryVirtType();
}

Sv<uint32_t> VirtualFeatObj::getVgpuId() const {
    if (!isMdev()) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryVgpuId();
}

Sv<uint32_t> VirtualFeatObj::getVgpuUtil() const {
    if (!isMdev()) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryVgpuUtil();
}

Sv<GuestMemoryUsage> VirtualFeatObj::getGuestMemoryUsage() const {
    if (!isMdev()) return Sv<GuestMemoryUsage>(QZMP_NOT_SUPPORTED, GuestMemoryUsage{});
    return model()->queryGuestMemoryUsage();
}

}  // namespace qzmp
