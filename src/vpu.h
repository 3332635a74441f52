// The vpu component of an API device.  It keeps the device type it was built
// for; its queries are added with the component's C functions.
#pragma once

#include <cstdint>
#include <memory>

#include "src/device_resource.h"

namespace qzml {

class Device;

class Vpu : public Component<unsigned int, Device> {
public:
    Vpu(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType)
        : Component(index, owner), deviceType_(deviceType) {}
    ~Vpu() override = default;

    uint32_t getDeviceType() const { return deviceType_; }

private:
    uint32_t deviceType_;
};

}  // namespace qzml
