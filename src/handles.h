// The opaque handles of the C interface, their registries and the lifetime of
// the one library object.
//
// A QzmlLibrary handle holds a shared reference to the library.  Every other
// handle is a cell with a weak reference to its object, kept in the registry of
// its type under the object's address, so one object always has one handle.
// Cells are never freed while the process may still pass them: clearing a
// registry expires its cells (calls through them then give 999, as for any
// object that is gone) and keeps them until the process ends.  Library handles
// are kept the same way after their shut-down, so a shut-down handle is told
// from every live one (3) even after a new initialisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/qzml.h"

namespace qzml {

class Library;
class System;
class Device;
class Gpu;
class Memory;
class Vpu;

template <typename T>
struct HandleCell {
    using Object = T;
    // The object, or null when it is gone or the cell was cleared.
    std::shared_ptr<T> lock() const { return ref.load().lock(); }

    std::atomic<std::weak_ptr<T>> ref;
};

}  // namespace qzml

struct QzmlLibrary_st {
    std::shared_ptr<qzml::Library> library;
};
struct QzmlSystem_st : qzml::HandleCell<qzml::System> {};
struct QzmlDevice_st : qzml::HandleCell<qzml::Device> {};
struct QzmlGpu_st : qzml::HandleCell<qzml::Gpu> {};
struct QzmlMemory_st : qzml::HandleCell<qzml::Memory> {};
struct QzmlVpu_st : qzml::HandleCell<qzml::Vpu> {};

namespace qzml {

template <typename Handle>
class HandleRegistry {
public:
    using Object = typename Handle::Object;

    HandleRegistry() = default;
    HandleRegistry(const HandleRegistry &) = delete;
    HandleRegistry &operator=(const HandleRegistry &) = delete;
    ~HandleRegistry();

    // The handle of `object` in *out: the registered one, or a new one.  An
    // entry whose object has gone is replaced, so a new object at an old
    // address gets a handle of its own.  8 with null in *out when no cell can
    // be allocated.
    QzmlReturn getOrCreate(const std::shared_ptr<Object> &object, Handle **out);
    // Expires every handle handed out and empties the map.
    void clear();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<const Object *, Handle *> map_;
    std::vector<Handle *> retired_;  // expired cells that callers may still pass
};

extern template class HandleRegistry<QzmlSystem>;
extern template class HandleRegistry<QzmlDevice>;
extern template class HandleRegistry<QzmlGpu>;
extern template class HandleRegistry<QzmlMemory>;
extern template class HandleRegistry<QzmlVpu>;

HandleRegistry<QzmlSystem> &systemHandleRegistry();
HandleRegistry<QzmlDevice> &deviceHandleRegistry();
HandleRegistry<QzmlGpu> &gpuHandleRegistry();
HandleRegistry<QzmlMemory> &memoryHandleRegistry();
HandleRegistry<QzmlVpu> &vpuHandleRegistry();

// System, Device, Gpu, Memory, Vpu, one registry at a time.
void clearHandleRegistries();

QzmlReturn getOrCreateDeviceHandle(QzmlDevice **out, const std::shared_ptr<Device> &device);
// 7 when the library has no such device; otherwise 0 or 8.
QzmlReturn getDeviceHandleByIndex(const Library &library, uint32_t index, QzmlDevice **out);
QzmlReturn getDeviceHandleByUuid(const Library &library, const std::string &uuid, QzmlDevice **out);
QzmlReturn getDeviceHandleByBusId(const Library &library, uint64_t sbdf, QzmlDevice **out);
QzmlReturn getDeviceHandleByInternalId(const Library &library, uint64_t intId, QzmlDevice **out);

// Held by library initialisation and shut-down for their whole run.
std::mutex &libraryLifetimeMutex();
// The library object while any library handle holds it; null otherwise.
std::shared_ptr<Library> lockLiveLibrary();
void setLiveLibrary(const std::shared_ptr<Library> &library);

// Library handles handed out and not yet shut down.
void addLibraryHandle(QzmlLibrary *handle);
// False when the handle is not a live one (never handed out, or shut down).
bool removeLibraryHandle(QzmlLibrary *handle);
// Takes a shut-down handle out of use for good: its cell is kept, never freed,
// so no later handle can be given its address and a stale handle never passes
// for a newer one.  Its library reference must have been released.
void retireLibraryHandle(QzmlLibrary *handle);
// The library of a live handle; null for any other pointer.
std::shared_ptr<Library> resolveLibrary(QzmlLibrary *handle);

}  // namespace qzml
