// Turns a device identity into a device object of the right class for one
// chip family.  A factory only builds the object: it neither initialises nor
// caches it.
#pragma once

#include <memory>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"
#include "platform/fol/device_object.h"

namespace qzmp {

class DeviceFactory {
public:
    virtual Sv<std::shared_ptr<DeviceObj>> createDevice(const DevCuid &cuid,
                                                        const std::shared_ptr<ModelManager> &manager) = 0;

protected:
    ~DeviceFactory() = default;
};

}  // namespace qzmp
