/*
 * Forwards the library's backend calls to one shared platform device manager and wraps platform
 * devices as API devices. buildDevice() takes a key of the kind listDevice() returns; its
 * BuiltDevice is what listMpcInstances() and addChild() work on, so a device has to be built
 * before its instances are listed or a child is attached. The devices built here share the manager
 * and one render-node object, which live as long as any holder keeps them.
 */
#include "src/device_manager_backend.h"

#include <utility>

#include "platform/fol/device_manager.h"
#include "platform/fol/device_object.h"
#include "src/device.h"
#include "src/pfm/platform/platform.h"

namespace qzml {

DeviceManagerBackend::DeviceManagerBackend(std::shared_ptr<qzmp::DeviceManager> deviceManager)
    : deviceManager_(std::move(deviceManager)), renderNodes_(std::make_shared<pfm::proto::SharedRenderNodes>()) {}

DeviceManagerBackend::~DeviceManagerBackend() = default;

qzmp::QzmpReturn DeviceManagerBackend::init() { return deviceManager_->init().state; }

void DeviceManagerBackend::beginStartUp() { deviceManager_->beginStartUp(); }

void DeviceManagerBackend::endStartUp() { deviceManager_->endStartUp(); }

qzmp::Sv<std::vector<qzmp::DevCuid>> DeviceManagerBackend::listDevice() { return deviceManager_->listDevice(); }

qzmp::Sv<BuiltDevice> DeviceManagerBackend::buildDevice(const qzmp::DevCuid &key,
                                                        const std::shared_ptr<Device> &parent) {
    auto object = deviceManager_->getDevice(key);
    // An OK state with a null object also counts as a failure, so a caller that sees OK can rely
    // on a built device.
    if (object.state != qzmp::QZMP_OK || !object.value) {
        return qzmp::Sv<BuiltDevice>(object.state != qzmp::QZMP_OK ? object.state : qzmp::QZMP_FAILURE);
    }
    const auto desc = object.value->getDevDesc();
    BuiltDevice built;
    built.sbdfText = desc->sbdf;
    built.device = Device::create(desc->uuid, parent, key.type, object.value, deviceManager_, renderNodes_);
    // Read back from the finished device, so the record carries the very key that the device
    // answers to.
    built.uuid = built.device->getKey();
    return qzmp::Sv<BuiltDevice>::ok(std::move(built));
}

qzmp::Sv<std::vector<qzmp::DevCuid>> DeviceManagerBackend::listMpcInstances(const BuiltDevice &parent) {
    if (!parent.device) return qzmp::Sv<std::vector<qzmp::DevCuid>>(qzmp::QZMP_FAILURE);
    return parent.device->getDeviceObj()->getMpcInstCuids();
}

QzmlReturn DeviceManagerBackend::addChild(const BuiltDevice &parent, const BuiltDevice &child) {
    if (!parent.device) return QZML_ERROR_UNKNOWN;
    // Starts as success, which is the answer when addChild() reports nothing through the pointer.
    QzmlReturn code = QZML_SUCCESS;
    parent.device->addChild(child.device, &code);
    return code;
}

qzmp::Sv<std::string> DeviceManagerBackend::getDriverVersion() { return deviceManager_->getDriverVersion(); }

qzmp::Sv<std::string> DeviceManagerBackend::getProcessName(uint32_t pid) { return deviceManager_->getProcessName(pid); }

}  // namespace qzml
