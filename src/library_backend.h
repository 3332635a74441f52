// What the library object asks of the platform's device model while it starts
// up, and what the System object forwards to it.  One backend is created in
// every run of the library's initialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"

namespace qzml {

class Device;

// One API device built for a key, with the facts of its description that the
// registry keys it by.
struct BuiltDevice {
    std::shared_ptr<Device> device;
    // 8-4-4-4-12 lower case; empty in guest driver mode.  The text is kept by
    // `device` (its key) and lives as long as it: the registry keeps the view.
    std::string_view uuid;
    std::string sbdfText;  // PCI address text of the description
};

class LibraryBackend {
public:
    virtual ~LibraryBackend() = default;

    // One-time initialisation; only the state matters.
    virtual qzmp::QzmpReturn init() = 0;
    // Around the library's start-up (from before init to the last device
    // built): what the start-up asks more than once is asked once.
    virtual void beginStartUp() {}
    virtual void endStartUp() {}
    // The keys of all PCIe GPUs bound to the driver, sorted by internal id.
    virtual qzmp::Sv<std::vector<qzmp::DevCuid>> listDevice() = 0;
    // Builds (or takes from the cache) the device object of `key` and wraps it
    // in an API device under `parent`.
    virtual qzmp::Sv<BuiltDevice> buildDevice(const qzmp::DevCuid &key, const std::shared_ptr<Device> &parent) = 0;
    // The keys of the MPC instances of an MPC parent built before.
    virtual qzmp::Sv<std::vector<qzmp::DevCuid>> listMpcInstances(const BuiltDevice &parent) = 0;
    // Puts an MPC instance under its parent; returns the code of the parent.
    virtual QzmlReturn addChild(const BuiltDevice &parent, const BuiltDevice &child) = 0;
    // At the shut-down of the library that registered it, a device this backend
    // built sends the driver nothing more of its own accord: by default its
    // monitor is ended (Device::endPfm).
    virtual void endDevice(Device &device) noexcept;

    virtual qzmp::Sv<std::string> getDriverVersion() = 0;
    virtual qzmp::Sv<std::string> getProcessName(uint32_t pid) = 0;
};

using LibraryBackendFactory = std::function<std::shared_ptr<LibraryBackend>()>;

// A backend that knows the host (driver version, process names) and has no
// devices; the library's default is the device manager's backend.
std::shared_ptr<LibraryBackend> makeHostOnlyBackend();

// The factory every initialisation uses; an empty one restores the default.
// For the test harness; not exported from the shared library.
void setLibraryBackendFactory(LibraryBackendFactory factory);
std::shared_ptr<LibraryBackend> createLibraryBackend();

}  // namespace qzml
