// The default backend of the library and the factory that picks the backend.
#include "src/library_backend.h"

#include <mutex>
#include <utility>

#include "platform/cml/linux/environment.h"
#include "platform/fol/device_manager.h"
#include "src/device.h"
#include "src/device_manager_backend.h"

namespace qzml {

namespace {

// A start-up on this backend succeeds with no devices: init reports OK and the empty key list
// keeps Library::findDevices from reaching buildDevice, listMpcInstances or addChild, so those
// three only refuse. The registry is published complete, and countDevice answers 0.
class HostOnlyBackend final : public LibraryBackend {
public:
    HostOnlyBackend() : environment_(std::make_shared<qzmp::linux_::Environment>()) {}

    qzmp::QzmpReturn init() override { return qzmp::QZMP_OK; }

    qzmp::Sv<std::vector<qzmp::DevCuid>> listDevice() override { return qzmp::Sv<std::vector<qzmp::DevCuid>>::ok({}); }

    qzmp::Sv<BuiltDevice> buildDevice(const qzmp::DevCuid &, const std::shared_ptr<Device> &) override {
        return qzmp::Sv<BuiltDevice>(qzmp::QZMP_FAILURE);
    }

    qzmp::Sv<std::vector<qzmp::DevCuid>> listMpcInstances(const BuiltDevice &) override {
        return qzmp::Sv<std::vector<qzmp::DevCuid>>(qzmp::QZMP_NOT_SUPPORTED);
    }

    QzmlReturn addChild(const BuiltDevice &, const BuiltDevice &) override { return QZML_ERROR_NOT_SUPPORTED; }

    qzmp::Sv<std::string> getDriverVersion() override { return environment_->getDriverVersion(); }
    qzmp::Sv<std::string> getProcessName(uint32_t pid) override { return environment_->getProcessName(pid); }

private:
    std::shared_ptr<qzmp::linux_::Environment> environment_;
};

// Built on first use, so a factory set during static initialisation of another source finds the
// mutex and the slot ready.
std::mutex &factoryMutex() {
    static std::mutex m;
    return m;
}

LibraryBackendFactory &factorySlot() {
    static LibraryBackendFactory f;
    return f;
}

}  // namespace

// Library::shutdown calls this for each registered device in turn; being noexcept, it cannot leave
// that loop half done by throwing.
void LibraryBackend::endDevice(Device &device) noexcept { device.endPfm(); }

std::shared_ptr<LibraryBackend> makeHostOnlyBackend() { return std::make_shared<HostOnlyBackend>(); }

// Takes effect at the next start-up; a registry already published keeps the backend it was built
// with.
void setLibraryBackendFactory(LibraryBackendFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factorySlot() = std::move(factory);
}

std::shared_ptr<LibraryBackend> createLibraryBackend() {
    LibraryBackendFactory factory;
    {
        // Only the copy is made under the lock. The factory runs after it is released, so one that
        // calls setLibraryBackendFactory does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = factorySlot();
    }
    if (factory) return factory();
    return std::make_shared<DeviceManagerBackend>(std::make_shared<qzmp::DeviceManager>());
}

}  // namespace qzml
