// The platform layer's entry point and the registry of device objects: lists
// the devices in internal-id order and hands out one cached, initialised device
// object per device, built by the factory of its chip family.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"
#include "platform/cml/model_manager.h"
#include "platform/fol/device_object.h"

namespace qzmp {

class DeviceManager {
public:
    // The Linux model manager.
    DeviceManager();
    explicit DeviceManager(std::shared_ptr<ModelManager> modelManager);
    virtual ~DeviceManager();
    DeviceManager(const DeviceManager &) = delete;
    DeviceManager &operator=(const DeviceManager &) = delete;

    Sv<int> init();
    // The library's start-up, from its beginning to its end: what it asks more
    // than once is asked once (see ModelManager::beginStartUp).
    void beginStartUp() { modelManager_->beginStartUp(); }
    void endStartUp() { modelManager_->endStartUp(); }
    Sv<std::vector<DevCuid>> listDevice();
    // The cached device object, or a new one; only one whose initialisation
    // succeeded is cached.  A failed one comes back with the failure state.
    Sv<std::shared_ptr<DeviceObj>> getDevice(const DevCuid &cuid);
    // A change's release of the other devices and its two ends (the rule
    // is ModelManager's): reinitDevice opens again what no other change
    // holds, keepReleased opens nothing.
    [[nodiscard]] ModelManager::OthersReleased releaseOthers(const DevCuid &cuid);
    void reinitDevice(ModelManager::OthersReleased released);
    void keepReleased(ModelManager::OthersReleased released);
    Sv<std::string> getDriverVersion();
    Sv<std::string> getProcessName(uint32_t pid);

private:
    std::unordered_map<DevCuid, std::shared_ptr<DeviceObj>> devices_;
    std::shared_ptr<ModelManager> modelManager_;
    std::mutex mutex_;
    std::atomic<bool> initialized_{false};
};

}  // namespace qzmp
