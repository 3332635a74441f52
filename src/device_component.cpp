/*
 * Ties a gpu or memory component to the one feature of the device object that it asks. The
 * constructor copies that feature once, and from then on the inline feature() in the header
 * answers directly, turning to missingFeature() only when there is no usable feature.
 * deviceFeature() instead goes through the owner again on each call, so it depends on the device
 * still being there.
 */
#include "src/device_component.h"

#include "platform/fol/device_object.h"
#include "platform/fol/objects/feat_objs.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

template <typename Feature>
FeatureComponent<Feature>::FeatureComponent(unsigned int index, const std::shared_ptr<Device> &owner,
                                            uint32_t deviceType, std::shared_ptr<Feature> qzmp::DeviceObj::*member,
                                            const char *source)
    : DeviceComponent(index, owner, deviceType), source_(source) {
    // Either early return leaves featObj_ null, so later queries end in missingFeature() with code
    // 4 instead of failing here.
    if (!owner) return;
    auto object = owner->getDeviceObj();
    if (!object) return;
    featObj_ = (*object).*member;
    modelName_ = object->getDeviceName().value;
    // Must come last: the move empties object, which the two lines above still read.
    if (featObj_) deviceObj_ = std::move(object);
}

template <typename Feature>
FeatureComponent<Feature>::~FeatureComponent() = default;

template <typename Feature>
const Feature *FeatureComponent<Feature>::missingFeature(QzmlReturn *code, const char *operation) const {
    // Tested before featObj_, so a mediated virtual GPU gets its 4 without a log line.
    if (isMediatedVirtualGpu()) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    if (!featObj_) {
        errorLogUnder(source_, operation, __LINE__) << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    return featObj_.get();
}

template <typename Feature>
template <typename Other>
std::shared_ptr<Other> FeatureComponent<Feature>::deviceFeature(std::shared_ptr<Other> qzmp::DeviceObj::*member,
                                                                QzmlReturn *code, const char *operation) const {
    const auto device = getOwner();
    if (!device) {
        *code = QZML_ERROR_UNKNOWN;
        return nullptr;
    }
    const auto object = device->getDeviceObj();
    auto other = object ? (*object).*member : nullptr;
    if (!other) {
        errorLogUnder(source_, operation, __LINE__) << "Feat not supported !";
        *code = QZML_ERROR_NOT_SUPPORTED;
    }
    // On success *code is left untouched; the caller's own query has to write it.
    return other;
}

// The template bodies exist only in this file, so each Feature needs a line here. Instantiating
// the class does not cover the member template deviceFeature(), hence one more line for each pair
// of Feature and Other in use.
template class FeatureComponent<qzmp::GpuFeatObj>;
template class FeatureComponent<qzmp::MemoryFeatObj>;
template std::shared_ptr<qzmp::VirtualFeatObj> FeatureComponent<qzmp::GpuFeatObj>::deviceFeature(
    std::shared_ptr<qzmp::VirtualFeatObj> qzmp::DeviceObj::*, QzmlReturn *, const char *) const;
template std::shared_ptr<qzmp::VirtualFeatObj> FeatureComponent<qzmp::MemoryFeatObj>::deviceFeature(
    std::shared_ptr<qzmp::VirtualFeatObj> qzmp::DeviceObj::*, QzmlReturn *, const char *) const;
template std::shared_ptr<qzmp::EccFeatObj> FeatureComponent<qzmp::MemoryFeatObj>::deviceFeature(
    std::shared_ptr<qzmp::EccFeatObj> qzmp::DeviceObj::*, QzmlReturn *, const char *) const;

}  // namespace qzml
