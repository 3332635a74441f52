/*
 * Caches one initialised device object per identity and passes version, process-name and release
 * requests on to the model manager. A device request is answered from the map if it can be;
 * otherwise the identity's family picks a factory, the new object initialises itself, and only
 * then does it enter the map. Until init has succeeded, listDevice and getDevice answer
 * QZMP_NOT_INITIALIZED. One mutex guards both the map and the first initialisation, and it is not
 * held while a device is built.
 */
#include "platform/fol/device_manager.h"

#include <algorithm>
#include <utility>

#include "platform/fol/jd1/jd1_device_factory.h"
#include "platform/fol/lorm/lorm_device_factory.h"
#include "platform/fol/wb1/wb1_device_factory.h"
#include "platform/fol/wb2/wb2_device_factory.h"
#include "sdk/log.h"

namespace qzmp {

namespace {

Sv<std::shared_ptr<DeviceObj>> createByFamily(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) {
    switch (cuid.arch) {
    case DEV_ARCH_LORM: return LormDeviceFactory().createDevice(cuid, manager);
    case DEV_ARCH_WB1: return Wb1DeviceFactory().createDevice(cuid, manager);
    case DEV_ARCH_WB2: return Wb2DeviceFactory().createDevice(cuid, manager);
    case DEV_ARCH_JD1: return Jd1DeviceFactory().createDevice(cuid, manager);
    default: break;
    }
    // Logged under the name of the calling method, getDevice, which is why the name is passed by
    // hand.
    QZ_LOG_AT(__FILE_NAME__, __LINE__, "getDevice", qzsdk::LOG_ERROR)
        << "Unsupported arch : " << static_cast<uint32_t>(cuid.arch);
    return Sv<std::shared_ptr<DeviceObj>>(QZMP_FAILURE, nullptr);
}

}  // namespace

DeviceManager::DeviceManager() : DeviceManager(std::make_shared<ModelManager>()) {}

DeviceManager::DeviceManager(std::shared_ptr<ModelManager> modelManager) : modelManager_(std::move(modelManager)) {}

DeviceManager::~DeviceManager() = default;

Sv<int> DeviceManager::init() {
    if (initialized_.load()) return Sv<int>::ok(0);
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked at again under the lock: another thread may have finished the initialisation while
    // this one waited. A failed one leaves the flag clear, so the next call tries again.
    if (initialized_.load()) return Sv<int>::ok(0);
    auto result = modelManager_->init();
    if (result.state == QZMP_OK) initialized_.store(true);
    return result;
}

Sv<std::vector<DevCuid>> DeviceManager::listDevice() {
    using R = Sv<std::vector<DevCuid>>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, {});
    const auto set = modelManager_->listPcieCuids();
    if (set.state != QZMP_OK) {
        QZ_LOGE << "Failed to list pcie cuids!";
        return R(set.state, {});
    }
    std::vector<DevCuid> list(set.value.begin(), set.value.end());
    std::sort(list.begin(), list.end(), [](const DevCuid &a, const DevCuid &b) { return a.intId < b.intId; });
    return R::ok(std::move(list));
}

Sv<std::shared_ptr<DeviceObj>> DeviceManager::getDevice(const DevCuid &cuid) {
    using R = Sv<std::shared_ptr<DeviceObj>>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = devices_.find(cuid);
        if (it != devices_.end()) return R::ok(it->second);
    }
    // Made and initialised out of the lock, since both log: callers that ask
    // for one device at once may each make one, and every caller gets the one
    // kept first.
    auto created = createByFamily(cuid, modelManager_);
    if (created.state != QZMP_OK || !created.value) {
        // An unsupported family has already been logged by createByFamily. This is a range test,
        // so a family added to the switch gets this line only if its value lies between these two.
        if (cuid.arch >= DEV_ARCH_LORM && cuid.arch <= DEV_ARCH_JD1)
            QZ_LOGE << "Failed to create device : " << devCuidToString(cuid);
        // A factory that reports QZMP_OK with a null object is turned into QZMP_FAILURE, so
        // success here always comes with an object.
        return R(created.state == QZMP_OK ? QZMP_FAILURE : created.state, nullptr);
    }
    const auto initState = created.value->init().state;
    if (initState != QZMP_OK) {
        QZ_LOGE << "Failed to initialize device : " << devCuidToString(cuid);
        return R(initState, std::move(created.value));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // When two threads both missed the map, the second emplace changes nothing and yields the
    // first one's entry. The lock is declared after `created`, so it is released before the
    // surplus object is let go.
    return R::ok(devices_.emplace(cuid, created.value).first->second);
}

ModelManager::OthersReleased DeviceManager::releaseOthers(const DevCuid &cuid) {
    return modelManager_->releaseOthers(cuid);
}

void DeviceManager::reinitDevice(ModelManager::OthersReleased released) {
    modelManager_->reinitOtherModelFile(std::move(released));
}

void DeviceManager::keepReleased(ModelManager::OthersReleased released) {
    // The holds must be moved into this call: an OthersReleased that is merely dropped opens the
    // devices again.
    modelManager_->keepReleased(std::move(released));
}

Sv<std::string> DeviceManager::getDriverVersion() { return modelManager_->getEnvironment()->getDriverVersion(); }

Sv<std::string> DeviceManager::getProcessName(uint32_t pid) {
    return modelManager_->getEnvironment()->getProcessName(pid);
}

}  // namespace qzmp
