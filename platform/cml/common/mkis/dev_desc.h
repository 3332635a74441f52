// The device description that the access point caches for every device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cml/common/state.h"

namespace qzmp {

struct DevDesc {
    std::string uuid;            // only description version 2 fills it
    std::string sbdf;            // PCI address text
    uint32_t mpcInstanceId = 0;  // MPC instance id of an MPC instance, else 0
    Sv<bool> mpcCapable;
    Sv<bool> linkCapable;
    Sv<uint32_t> coreCount;
    Sv<uint64_t> memorySize;  // bytes
    Sv<std::string> gpuPath;
    Sv<std::string> primaryPath;
    Sv<std::string> renderPath;
    Sv<std::string> ionPath;
    Sv<std::wstring> adapterName;
};

// The description of a device that has none yet (every field at state 6), made
// once and shared by all.
inline const std::shared_ptr<const DevDesc> &defaultDevDesc() {
    static const std::shared_ptr<const DevDesc> none = std::make_shared<const DevDesc>();
    return none;
}

}  // namespace qzmp
