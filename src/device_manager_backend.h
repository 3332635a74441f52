// The library's backend over the platform's device manager: the devices it
// lists are wrapped in API devices keyed by the UUID of their description.
#pragma once

#include <memory>

#include "src/library_backend.h"

namespace qzmp {
class DeviceManager;
}
namespace pfm::proto {
class SharedRenderNodes;
}  // namespace pfm::proto

namespace qzml {

class DeviceManagerBackend final : public LibraryBackend {
public:
    explicit DeviceManagerBackend(std::shared_ptr<qzmp::DeviceManager> deviceManager);
    ~DeviceManagerBackend() override;

    qzmp::QzmpReturn init() override;
    void beginStartUp() override;
    void endStartUp() override;
    qzmp::Sv<std::vector<qzmp::DevCuid>> listDevice() override;
    qzmp::Sv<BuiltDevice> buildDevice(const qzmp::DevCuid &key, const std::shared_ptr<Device> &parent) override;
    qzmp::Sv<std::vector<qzmp::DevCuid>> listMpcInstances(const BuiltDevice &parent) override;
    QzmlReturn addChild(const BuiltDevice &parent, const BuiltDevice &child) override;
    qzmp::Sv<std::string> getDriverVersion() override;
    qzmp::Sv<std::string> getProcessName(uint32_t pid) override;

    const std::shared_ptr<qzmp::DeviceManager> &deviceManager() const { return deviceManager_; }

private:
    std::shared_ptr<qzmp::DeviceManager> deviceManager_;
    // The render nodes that the monitors of this start-up's devices look for once.
    std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes_;
};

}  // namespace qzml
