#include "src/handles.h"

#include <new>
#include <unordered_set>

#include "src/library.h"

namespace qzml {

template <typename Handle>
HandleRegistry<Handle>::~HandleRegistry() {
    for (auto &kv : map_) delete kv.second;
    for (Handle *h : retired_) delete h;
}

template <typename Handle>
QzmlReturn HandleRegistry<Handle>::getOrCreate(const std::shared_ptr<Object> &object, Handle **out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(object.get());
    if (it != map_.end()) {
        std::weak_ptr<Object> known = it->second->ref.load();
        const bool same = !known.expired() && !known.owner_before(object) && !object.owner_before(known);
        if (same) {
            *out = it->second;
            return QZML_SUCCESS;
        }
    }
    Handle *cell = new (std::nothrow) Handle();
    if (cell == nullptr) {
        *out = nullptr;
        return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    cell->ref.store(object);
    if (it != map_.end()) {
        it->second->ref.store({});
        retired_.push_back(it->second);
        it->second = cell;
    } else {
        map_.emplace(object.get(), cell);
    }
    *out = cell;
    return QZML_SUCCESS;
}

template <typename Handle>
void HandleRegistry<Handle>::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    retired_.reserve(retired_.size() + map_.size());
    for (auto &kv : map_) {
        kv.second->ref.store({});
        retired_.push_back(kv.second);
    }
    map_.clear();
}

template <typename Handle>
size_t HandleRegistry<Handle>::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
}

template class HandleRegistry<QzmlSystem>;
template class HandleRegistry<QzmlDevice>;
template class HandleRegistry<QzmlGpu>;
template class HandleRegistry<QzmlMemory>;
template class HandleRegistry<QzmlVpu>;

HandleRegistry<QzmlSystem> &systemHandleRegistry() {
    static HandleRegistry<QzmlSystem> r;
    return r;
}
HandleRegistry<QzmlDevice> &deviceHandleRegistry() {
    static HandleRegistry<QzmlDevice> r;
    return r;
}
HandleRegistry<QzmlGpu> &gpuHandleRegistry() {
    static HandleRegistry<QzmlGpu> r;
    return r;
}
HandleRegistry<QzmlMemory> &memoryHandleRegistry() {
    static HandleRegistry<QzmlMemory> r;
    return r;
}
HandleRegistry<QzmlVpu> &vpuHandleRegistry() {
    static HandleRegistry<QzmlVpu> r;
    return r;
}

void clearHandleRegistries() {
    systemHandleRegistry().clear();
    deviceHandleRegistry().clear();
    gpuHandleRegistry().clear();
    memoryHandleRegistry().clear();
    vpuHandleRegistry().clear();
}

QzmlReturn getOrCreateDeviceHandle(QzmlDevice **out, const std::shared_ptr<Device> &device) {
    return deviceHandleRegistry().getOrCreate(device, out);
}

namespace {

QzmlReturn handleOf(const std::shared_ptr<Device> &device, QzmlDevice **out) {
    if (!device) return QZML_ERROR_NOT_FOUND;
    return getOrCreateDeviceHandle(out, device);
}

}  // namespace

QzmlReturn getDeviceHandleByIndex(const Library &library, uint32_t index, QzmlDevice **out) {
    return handleOf(library.getDeviceByIndex(index), out);
}

QzmlReturn getDeviceHandleByUuid(const Library &library, const std::string &uuid, QzmlDevice **out) {
    return handleOf(library.getDeviceByUuid(uuid), out);
}

QzmlReturn getDeviceHandleByBusId(const Library &library, uint64_t sbdf, QzmlDevice **out) {
    return handleOf(library.getDeviceBySbdf(sbdf), out);
}

QzmlReturn getDeviceHandleByInternalId(const Library &library, uint64_t intId, QzmlDevice **out) {
    return handleOf(library.getDeviceByIntId(intId), out);
}

// Process-wide lifetime state: constant-initialised, so it is usable from any
// static constructor and lives to the end of the process.
namespace {

constinit std::mutex gLifetimeMutex;
constinit std::atomic<std::weak_ptr<Library>> gLiveLibrary;
constinit std::mutex gLibraryHandlesMutex;

std::unordered_set<QzmlLibrary *> &liveLibraryHandles() {
    static auto *set = new std::unordered_set<QzmlLibrary *>();  // outlives every static destructor
    return *set;
}

// Shut-down library handles: never freed, so their addresses are never reused.
std::vector<QzmlLibrary *> &retiredLibraryHandles() {
    static auto *list = new std::vector<QzmlLibrary *>();  // outlives every static destructor
    return *list;
}

}  // namespace

std::mutex &libraryLifetimeMutex() { return gLifetimeMutex; }

std::shared_ptr<Library> lockLiveLibrary() { return gLiveLibrary.load().lock(); }

void setLiveLibrary(const std::shared_ptr<Library> &library) { gLiveLibrary.store(library); }

void addLibraryHandle(QzmlLibrary *handle) {
    std::lock_guard<std::mutex> lock(gLibraryHandlesMutex);
    liveLibraryHandles().insert(handle);
}

bool removeLibraryHandle(QzmlLibrary *handle) {
    std::lock_guard<std::mutex> lock(gLibraryHandlesMutex);
    return liveLibraryHandles().erase(handle) == 1;
}

void retireLibraryHandle(QzmlLibrary *handle) {
    std::lock_guard<std::mutex> lock(gLibraryHandlesMutex);
    retiredLibraryHandles().push_back(handle);
}

std::shared_ptr<Library> resolveLibrary(QzmlLibrary *handle) {
    std::lock_guard<std::mutex> lock(gLibraryHandlesMutex);
    if (handle == nullptr || liveLibraryHandles().count(handle) == 0) return nullptr;
    return handle->library;
}

}  // namespace qzml
