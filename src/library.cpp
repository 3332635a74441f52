// The library object: start-up, shut-down and the device lookups.
#include "src/library.h"

#include <algorithm>
#include <utility>

#include "sdk/log.h"
#include "src/pci_text.h"
#include "src/qzml_def.h"
#include "src/system.h"

namespace qzml {

void LibraryRegistry::clearDevices() {
    entryByUuid.clear();
    entryBySbdf.clear();
    order.clear();
    entries.clear();
}

Library::Library() : registry_(std::make_unique<LibraryRegistry>()) {}

Library::~Library() = default;

bool Library::initialize(QzmlReturn *code) {
    LibraryRegistry &r = *registry_;
    if (r.initialized.load()) {
        *code = QZML_SUCCESS;
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(r.mutex);

    r.deviceManager = createLibraryBackend();
    // The start-up asks each thing of the driver and of each file once.
    struct StartUp {
        std::shared_ptr<LibraryBackend> backend;
        ~StartUp() { backend->endStartUp(); }
    };
    r.deviceManager->beginStartUp();
    const StartUp startUp{r.deviceManager};
    r.system = std::make_shared<System>(r.deviceManager);

    qzmp::QzmpReturn state = r.deviceManager->init();
    if (state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(state);
        *code = toQzmlReturn(state);
        return false;
    }

    r.clearDevices();

    auto keys = r.deviceManager->listDevice();
    if (keys.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(keys.state);
        *code = toQzmlReturn(keys.state);
        return false;
    }

    // MPC instances come on top of the listed devices.
    r.entries.reserve(keys.value.size());
    r.order.reserve(keys.value.size());
    r.entryByUuid.reserve(keys.value.size());
    for (const qzmp::DevCuid &key : keys.value) {
        BuiltDevice parent;
        std::shared_ptr<Device> device = createDevice(key, code, nullptr, &parent);
        if (*code != QZML_SUCCESS) return false;
        if (key.type != qzmp::DEV_TYPE_MPCP) continue;

        auto instances = r.deviceManager->listMpcInstances(parent);
        if (instances.state != qzmp::QZMP_OK) {
            QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(instances.state);
            *code = toQzmlReturn(instances.state);
            return false;
        }
        for (const qzmp::DevCuid &instanceKey : instances.value) {
            BuiltDevice child;
            createDevice(instanceKey, code, device, &child);
            if (*code != QZML_SUCCESS) return false;
            *code = r.deviceManager->addChild(parent, child);
            if (*code != QZML_SUCCESS) return false;
        }
    }

    // Registration order breaks ties, so the order is the same on every run.
    std::stable_sort(r.order.begin(), r.order.end(),
                     [&r](size_t a, size_t b) { return r.entries[a].intId < r.entries[b].intId; });

    r.initialized.store(true);
    *code = QZML_SUCCESS;
    return true;
}

std::shared_ptr<Device> Library::createDevice(const qzmp::DevCuid &key, QzmlReturn *code,
                                              const std::shared_ptr<Device> &parent, BuiltDevice *built) {
    LibraryRegistry &r = *registry_;
    auto result = r.deviceManager->buildDevice(key, parent);
    if (result.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(result.state);
        *code = toQzmlReturn(result.state);
        return nullptr;
    }
    *built = std::move(result.value);

    const size_t slot = r.entries.size();
    LibraryRegistry::Entry made;
    made.device = built->device;
    made.sbdf = pciSbdfToUint64(built->sbdfText);
    made.intId = key.intId;
    r.entries.push_back(std::move(made));
    const LibraryRegistry::Entry &entry = r.entries.back();
    // A later device with a key seen before keeps its own entry and index but
    // leaves the first one in the map.  An empty UUID text names no device.
    if (!built->uuid.empty()) r.entryByUuid.try_emplace(built->uuid, slot);
    r.entryBySbdf.emplace(entry.sbdf, slot);
    r.order.push_back(slot);

    *code = QZML_SUCCESS;
    return built->device;
}

void Library::shutdown() {
    LibraryRegistry &r = *registry_;
    r.initialized.store(false);
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.clearDevices();
    r.system.reset();
    r.deviceManager.reset();
}

bool Library::isInitialized() const { return registry_->initialized.load(); }

std::shared_ptr<System> Library::getSystem() const {
    std::lock_guard<std::recursive_mutex> lock(registry_->mutex);
    return registry_->system;
}

uint32_t Library::countDevice() const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load()) return 0;
    return static_cast<uint32_t>(r.order.size());
}

std::shared_ptr<Device> Library::getDeviceByIndex(uint32_t index) const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load() || index >= r.order.size()) return nullptr;
    return r.entries[r.order[index]].device;
}

std::shared_ptr<Device> Library::getDeviceByUuid(const std::string &uuid) const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load()) return nullptr;
    const auto it = r.entryByUuid.find(uuid);
    return it == r.entryByUuid.end() ? nullptr : r.entries[it->second].device;
}

std::shared_ptr<Device> Library::deviceOf(const std::unordered_map<uint64_t, size_t> &map, uint64_t key) const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : r.entries[it->second].device;
}

std::shared_ptr<Device> Library::getDeviceBySbdf(uint64_t sbdf) const { return deviceOf(registry_->entryBySbdf, sbdf); }

std::shared_ptr<Device> Library::getDeviceByIntId(uint64_t intId) const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load()) return nullptr;
    // The first of equal internal ids in the order is the first registered.
    const auto it = std::lower_bound(r.order.begin(), r.order.end(), intId,
                                     [&r](size_t slot, uint64_t id) { return r.entries[slot].intId < id; });
    return it == r.order.end() || r.entries[*it].intId != intId ? nullptr : r.entries[*it].device;
}

uint32_t Library::getDeviceIndex(const std::shared_ptr<Device> &device) const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.initialized.load() || device == nullptr) return kNoDeviceIndex;
    for (size_t i = 0; i < r.order.size(); ++i)
        if (r.entries[r.order[i]].device == device) return static_cast<uint32_t>(i);
    return kNoDeviceIndex;
}

std::vector<uint64_t> Library::getDeviceSbdfs() const {
    const LibraryRegistry &r = *registry_;
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    std::vector<uint64_t> out;
    if (!r.initialized.load()) return out;
    out.reserve(r.entryBySbdf.size());
    for (const auto &kv : r.entryBySbdf) out.push_back(kv.first);
    return out;
}

}  // namespace qzml
