#pragma once

#include "platform/fol/device_factory.h"

namespace qzmp {

class Jd1DeviceFactory final : public DeviceFactory {
public:
    Sv<std::shared_ptr<DeviceObj>> createDevice(const DevCuid &cuid,
                                                const std::shared_ptr<ModelManager> &manager) override;
};

}  // namespace qzmp
