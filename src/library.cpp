// The library object: start-up, shut-down and the device lookups.
#include "src/library.h"

#include <algorithm>
#include <utility>

#include "sdk/log.h"
#include "src/event_set.h"
#include "src/handles.h"
#include "src/pci_text.h"
#include "src/qzml_def.h"
#include "src/system.h"

namespace qzml {

Library::Library() : era_(handleEra()) {}

Library::~Library() = default;

namespace {

// The start-up asks each thing of the driver and of each file once.  Its
// answers end before anything is published, on every path out: they belong
// to this thread, and a published device's commands never read them.
class StartUpScope {
public:
    explicit StartUpScope(std::shared_ptr<LibraryBackend> backend) : backend_(std::move(backend)) {
        backend_->beginStartUp();
    }
    StartUpScope(const StartUpScope &) = delete;
    StartUpScope &operator=(const StartUpScope &) = delete;
    ~StartUpScope() { end(); }
    void end() {
        if (backend_) backend_->endStartUp();
        backend_.reset();
    }

private:
    std::shared_ptr<LibraryBackend> backend_;
};

// A step the driver refused: its state kept for the start-up's log line.
QzmlReturn refusedBy(qzmp::QzmpReturn state, qzmp::QzmpReturn *refused) {
    *refused = state;
    return toQzmlReturn(state);
}

}  // namespace

bool Library::initialize(QzmlReturn *code) {
    if (isInitialized()) {
        *code = QZML_SUCCESS;
        return true;
    }
    // Look-ups meanwhile (from the start-up's log callback) answer as for a
    // library not started.
    registry_.store(nullptr);
    auto made = std::make_shared<LibraryRegistry>();
    // The devices' era moves only under the start-up lock, which this holds.
    made->era = (era_ & ~kDeviceEraMask) | (handleEra() & kDeviceEraMask);
    made->deviceManager = createLibraryBackend();
    StartUpScope startUp(made->deviceManager);
    made->system = std::make_shared<System>(made->deviceManager);

    qzmp::QzmpReturn refused = qzmp::QZMP_OK;
    *code = findDevices(*made, &refused);
    if (refused != qzmp::QZMP_OK) QZ_LOGE << "Mv error, state = " << static_cast<uint32_t>(refused);
    startUp.end();
    if (*code != QZML_SUCCESS) {
        publishSystemOnly(*made);
        return false;
    }
    made->complete = true;
    registry_.store(std::move(made));
    return true;
}

QzmlReturn Library::findDevices(LibraryRegistry &r, qzmp::QzmpReturn *refused) {
    qzmp::QzmpReturn state = r.deviceManager->init();
    if (state != qzmp::QZMP_OK) return refusedBy(state, refused);
    auto keys = r.deviceManager->listDevice();
    if (keys.state != qzmp::QZMP_OK) return refusedBy(keys.state, refused);

    // MPC instances come on top of the listed devices.
    r.entries.reserve(keys.value.size());
    r.order.reserve(keys.value.size());
    r.entryByUuid.reserve(keys.value.size());
    for (const qzmp::DevCuid &key : keys.value) {
        BuiltDevice parent;
        QzmlReturn code = QZML_SUCCESS;
        std::shared_ptr<Device> device = createDevice(r, key, &code, nullptr, &parent);
        if (code != QZML_SUCCESS) return code;
        if (key.type != qzmp::DEV_TYPE_MPCP) continue;
        code = addMpcInstances(r, device, parent, refused);
        if (code != QZML_SUCCESS) return code;
    }

    // Registration order breaks ties, so the order is the same on every run.
    std::stable_sort(r.order.begin(), r.order.end(),
                     [&r](size_t a, size_t b) { return r.entries[a].intId < r.entries[b].intId; });
    return QZML_SUCCESS;
}

QzmlReturn Library::addMpcInstances(LibraryRegistry &r, const std::shared_ptr<Device> &device,
                                    const BuiltDevice &parent, qzmp::QzmpReturn *refused) {
    auto instances = r.deviceManager->listMpcInstances(parent);
    if (instances.state != qzmp::QZMP_OK) return refusedBy(instances.state, refused);
    for (const qzmp::DevCuid &instanceKey : instances.value) {
        BuiltDevice child;
        QzmlReturn code = QZML_SUCCESS;
        createDevice(r, instanceKey, &code, device, &child);
        if (code != QZML_SUCCESS) return code;
        code = r.deviceManager->addChild(parent, child);
        if (code != QZML_SUCCESS) return code;
    }
    return QZML_SUCCESS;
}

// A start-up that fails offers its System object and no device; the devices
// it built go with it.
void Library::publishSystemOnly(const LibraryRegistry &r) {
    auto offered = std::make_shared<LibraryRegistry>();
    offered->era = r.era;
    offered->deviceManager = r.deviceManager;
    offered->system = r.system;
    registry_.store(std::move(offered));
}

std::shared_ptr<Device> Library::createDevice(LibraryRegistry &r, const qzmp::DevCuid &key, QzmlReturn *code,
                                              const std::shared_ptr<Device> &parent, BuiltDevice *built) {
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
    // Under the start-up lock, the registry's one writer.
    const std::shared_ptr<const LibraryRegistry> ended = registry();
    if (!ended) return;
    registry_.store(nullptr);
    // The devices' monitors send their firmware nothing more: the devices of the
    // next start-up have monitors of their own, of the same firmware.
    if (ended->deviceManager)
        for (const LibraryRegistry::Entry &entry : ended->entries) ended->deviceManager->endDevice(*entry.device);
}

void Library::end() {
    shutdown();
    std::vector<std::shared_ptr<Event>> sets;
    PfmSampleSet samples;
    {
        const std::lock_guard<std::mutex> lock(objectsMutex_);
        ended_ = true;
        sets.swap(eventSets_);
        std::swap(samples, samples_);
    }
    // Freed here, after the lock, but those that a call still holds.
}

bool Library::isInitialized() const { return devices() != nullptr; }

uint64_t Library::era() const {
    const auto r = registry();
    return r ? r->era : (era_ & ~kDeviceEraMask) | kNoDeviceEra;
}

namespace {

// The device of a registry, and the registry's era where it is asked for.
std::shared_ptr<Device> registeredDevice(const LibraryRegistry &r, size_t entry, uint64_t *era) {
    if (era != nullptr) *era = r.era;
    return r.entries[entry].device;
}

}  // namespace

std::shared_ptr<const LibraryRegistry> Library::devices() const {
    auto r = registry();
    return r && r->complete ? r : nullptr;
}

std::shared_ptr<System> Library::getSystem(uint64_t *era) const {
    const auto r = registry();
    if (r && era != nullptr) *era = r->era;
    return r ? r->system : nullptr;
}

uint32_t Library::countDevice() const {
    const auto r = devices();
    return r ? static_cast<uint32_t>(r->order.size()) : 0;
}

std::shared_ptr<Device> Library::getDeviceByIndex(uint32_t index, uint64_t *era) const {
    const auto r = devices();
    if (!r || index >= r->order.size()) return nullptr;
    return registeredDevice(*r, r->order[index], era);
}

std::shared_ptr<Device> Library::getDeviceByUuid(const std::string &uuid, uint64_t *era) const {
    const auto r = devices();
    if (!r) return nullptr;
    const auto it = r->entryByUuid.find(uuid);
    return it == r->entryByUuid.end() ? nullptr : registeredDevice(*r, it->second, era);
}

std::shared_ptr<Device> Library::getDeviceBySbdf(uint64_t sbdf, uint64_t *era) const {
    const auto r = devices();
    if (!r) return nullptr;
    const auto it = r->entryBySbdf.find(sbdf);
    return it == r->entryBySbdf.end() ? nullptr : registeredDevice(*r, it->second, era);
}

std::shared_ptr<Device> Library::getDeviceByIntId(uint64_t intId, uint64_t *era) const {
    const auto r = devices();
    if (!r) return nullptr;
    // The first of equal internal ids in the order is the first registered.
    const auto it = std::lower_bound(r->order.begin(), r->order.end(), intId,
                                     [&r](size_t slot, uint64_t id) { return r->entries[slot].intId < id; });
    return it == r->order.end() || r->entries[*it].intId != intId ? nullptr : registeredDevice(*r, *it, era);
}

uint32_t Library::getDeviceIndex(const std::shared_ptr<Device> &device) const {
    const auto r = devices();
    if (!r || device == nullptr) return kNoDeviceIndex;
    for (size_t i = 0; i < r->order.size(); ++i)
        if (r->entries[r->order[i]].device == device) return static_cast<uint32_t>(i);
    return kNoDeviceIndex;
}

std::vector<uint64_t> Library::getDeviceSbdfs() const {
    std::vector<uint64_t> out;
    const auto r = devices();
    if (!r) return out;
    out.reserve(r->entryBySbdf.size());
    for (const auto &kv : r->entryBySbdf) out.push_back(kv.first);
    return out;
}

bool Library::addEventSet(const std::shared_ptr<Event> &set) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    if (ended_) return false;
    eventSets_.push_back(set);
    return true;
}

std::shared_ptr<Event> Library::findEventSet(const void *set) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    for (const auto &kept : eventSets_)
        if (kept.get() == set) return kept;
    return nullptr;
}

std::shared_ptr<Event> Library::takeEventSet(const void *set) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    const auto it = std::find_if(eventSets_.begin(), eventSets_.end(),
                                 [set](const std::shared_ptr<Event> &kept) { return kept.get() == set; });
    if (it == eventSets_.end()) return nullptr;
    std::shared_ptr<Event> taken = std::move(*it);
    eventSets_.erase(it);
    return taken;
}

}  // namespace qzml
