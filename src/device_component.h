// What the gpu, memory and video-engine components of an API device share:
// the type of the device they were built for and, for the gpu and memory
// components, the one feature of the device object each asks and the device's
// model name, both taken when the component is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "src/device_resource.h"

namespace qzmp {
class DeviceObj;
class EccFeatObj;
class GpuFeatObj;
class MemoryFeatObj;
class VirtualFeatObj;
}  // namespace qzmp

namespace qzml {

class Device;

class DeviceComponent : public Component<unsigned int, Device> {
protected:
    DeviceComponent(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType)
        : Component(index, owner), deviceType_(deviceType) {}

    bool isMediatedVirtualGpu() const { return deviceType_ == qzmp::DEV_TYPE_MDEV; }

    const uint32_t deviceType_;
};

template <typename Feature>
class FeatureComponent : public DeviceComponent {
protected:
    // `member` is the device object's feature this component asks; `source`
    // is the file name that feature() and deviceFeature() log under.
    FeatureComponent(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType,
                     std::shared_ptr<Feature> qzmp::DeviceObj::*member, const char *source);
    ~FeatureComponent() override;

    // The feature, or null with *code set: 4 silently for a mediated virtual
    // GPU, 4 with a log under `operation` when the device object has none.
    const Feature *feature(QzmlReturn *code, const char *operation) const {
        if (featObj_ && !isMediatedVirtualGpu()) return featObj_.get();
        return missingFeature(code, operation);
    }
    // Another feature of the device object, taken for one call; null with
    // *code set: 999 when the device is gone, 4 with a log under `operation`
    // when the device object has none.
    template <typename Other>
    std::shared_ptr<Other> deviceFeature(std::shared_ptr<Other> qzmp::DeviceObj::*member, QzmlReturn *code,
                                         const char *operation) const;
    const std::string &modelName() const { return modelName_; }

private:
    // feature() without one: null with *code set.
    const Feature *missingFeature(QzmlReturn *code, const char *operation) const;

    const char *const source_;
    // The device object is held with its feature: the feature reaches its
    // core model through a member of the device object, so a query that
    // holds this component holds everything it runs on down to the core
    // model, whatever becomes of the device meanwhile.
    std::shared_ptr<qzmp::DeviceObj> deviceObj_;
    std::shared_ptr<Feature> featObj_;
    std::string modelName_;
};

extern template class FeatureComponent<qzmp::GpuFeatObj>;
extern template class FeatureComponent<qzmp::MemoryFeatObj>;

}  // namespace qzml
