// The one library object of the process and its device registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "src/library_backend.h"
#include "src/pfm_sample.h"

namespace qzml {

class Device;
class Event;
class System;

inline constexpr char kLibraryVersion[] = "2.1.0";
inline constexpr uint32_t kNoDeviceIndex = 0xFFFFFFFFu;

// The devices of one initialisation.  Every registered device has an entry of
// its own in `entries` (so devices with equal or empty UUID texts, or with
// one PCI address, never fold into one); the maps point at entries, and the
// order, sorted by internal id, finds the first device of each internal id.
struct LibraryRegistry {
    struct Entry {
        std::shared_ptr<Device> device;  // keeps the API device alive
        uint64_t sbdf = 0;
        uint64_t intId = 0;
    };

    // Guards everything below but `initialized`; held by a start-up and a
    // shut-down for their whole run.  Recursive, so that a look-up from a log
    // callback that they run answers (as for a library not started).
    mutable std::recursive_mutex mutex;
    std::atomic<bool> initialized{false};
    std::shared_ptr<LibraryBackend> deviceManager;
    std::vector<Entry> entries;  // in the order of registration
    // First device of each UUID text, keyed by the text the device keeps (its
    // entry keeps the device alive).
    std::unordered_map<std::string_view, size_t> entryByUuid;
    std::unordered_map<uint64_t, size_t> entryBySbdf;  // first device of each packed address
    // Entries by internal id, registration order among equal ones: the device
    // index.
    std::vector<size_t> order;
    std::shared_ptr<System> system;

    void clearDevices();
};

class Library {
public:
    Library();
    virtual ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Start-up: a new backend and System object, the devices enumerated,
    // wrapped and ordered by internal id.  Does nothing on an initialised library.
    bool initialize(QzmlReturn *code);
    // Drops every device, the System object and the backend.
    void shutdown();

    bool isInitialized() const;
    std::shared_ptr<System> getSystem() const;

    // The lookups see the devices of a complete initialisation only.
    uint32_t countDevice() const;
    std::shared_ptr<Device> getDeviceByIndex(uint32_t index) const;
    std::shared_ptr<Device> getDeviceByUuid(const std::string &uuid) const;
    std::shared_ptr<Device> getDeviceBySbdf(uint64_t sbdf) const;
    std::shared_ptr<Device> getDeviceByIntId(uint64_t intId) const;
    // Position of this very device in the order; kNoDeviceIndex when it is not there.
    uint32_t getDeviceIndex(const std::shared_ptr<Device> &device) const;
    std::vector<uint64_t> getDeviceSbdfs() const;

    std::string getVersion() const { return kLibraryVersion; }

    // Guards the event sets and the performance samples of the library.
    std::recursive_mutex &objectsMutex() { return mutex_; }
    // The event sets made through this library, in creation order; guarded by
    // objectsMutex(), destroyed with the library.
    std::vector<std::shared_ptr<Event>> &eventSets() { return eventSets_; }

    // Performance samples (src/pfm_sample.cpp), each under objectsMutex():
    // a new sample with every field zero (8 and null when no memory is left);
    // whether an address is one of the library's samples; the sample behind
    // it, held for the caller (null when it is none); and its release (3 when
    // it is none).  Samples still held go with the library.
    QzmlPfmSample *allocPfmSample(QzmlReturn *code);
    bool hasPfmSample(const QzmlPfmSample *sample);
    std::shared_ptr<QzmlPfmSample> findPfmSample(const QzmlPfmSample *sample);
    void freePfmSample(const QzmlPfmSample *sample, QzmlReturn *code);

    // The log configuration belongs to the process, not to a library object.
    static QzmlReturn setLogConfiguration(const QzmlLogConfiguration &configuration);
    static QzmlReturn getLogConfiguration(QzmlLogConfiguration &configuration);

private:
    // Builds and registers the device of `key`; the registry takes the UUID
    // text of `built` (the rest is left for the caller).
    std::shared_ptr<Device> createDevice(const qzmp::DevCuid &key, QzmlReturn *code,
                                         const std::shared_ptr<Device> &parent, BuiltDevice *built);
    std::shared_ptr<Device> deviceOf(const std::unordered_map<uint64_t, size_t> &map, uint64_t key) const;

    std::unique_ptr<LibraryRegistry> registry_;
    std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<Event>> eventSets_;
    PfmSampleSet samples_;  // guarded by mutex_
};

}  // namespace qzml
