// The one library object of the process and its device registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sdk/shared_slot.h"
#include "src/library_backend.h"
#include "src/pfm_sample.h"

namespace qzml {

class Device;
class Event;
class System;

inline constexpr char kLibraryVersion[] = "2.1.0";
inline constexpr uint32_t kNoDeviceIndex = 0xFFFFFFFFu;

// The devices of one start-up.  A start-up builds a registry of its own and
// publishes it whole (the rule is written in src/handles.h); no one changes a
// registry once it is published, so look-ups read it without a lock of its own.
// Every registered device has an entry of its own in `entries` (so devices
// with equal or empty UUID texts, or with one PCI address, never fold into
// one); the maps point at entries, and the order, sorted by internal id, finds
// the first device of each internal id.
struct LibraryRegistry {
    struct Entry {
        std::shared_ptr<Device> device;  // keeps the API device alive
        uint64_t sbdf = 0;
        uint64_t intId = 0;
    };

    // False for the registry of a start-up that failed: it offers its System
    // object and no device.
    bool complete = false;
    // The era its objects get handles in (src/handles.h): its library's, and
    // the devices' part of its start-up.
    uint64_t era = 0;
    std::shared_ptr<LibraryBackend> deviceManager;
    std::shared_ptr<System> system;
    std::vector<Entry> entries;  // in the order of registration
    // First device of each UUID text, keyed by the text the device keeps (its
    // entry keeps the device alive).
    std::unordered_map<std::string_view, size_t> entryByUuid;
    std::unordered_map<uint64_t, size_t> entryBySbdf;  // first device of each packed address
    // Entries by internal id, registration order among equal ones: the device
    // index.
    std::vector<size_t> order;
};

class Library {
public:
    Library();
    virtual ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Start-up: a new backend and System object, the devices enumerated,
    // wrapped and ordered by internal id, all in a registry of its own that is
    // published when it is complete (or, with its System object only, when
    // the start-up failed).  Does nothing on an initialised library.  Runs
    // under the start-up lock.
    bool initialize(QzmlReturn *code);
    // Publishes no registry: the devices, the System object and the backend
    // go with the last call that holds them, but every device's monitor is
    // ended first (Device::endPfm: a running one is stopped, after the call on
    // it in progress).  Under the start-up lock.
    void shutdown();
    // The end of the library at the last shut-down, under the start-up lock:
    // shutdown(), and every event set and sample freed (a call that holds one
    // keeps it until it returns); no event set or sample is added afterwards.
    void end();

    bool isInitialized() const;
    // The era of the handles now (src/handles.h): the library's part that
    // this library started in, which lasts until its last shut-down (its event
    // sets and samples get handles in it), and the devices' part of the
    // registry published now (kNoDeviceEra while none is).
    uint64_t era() const;
    // The System object of the registry published now; `era`, when given, gets
    // that registry's era, for its handle.
    std::shared_ptr<System> getSystem(uint64_t *era = nullptr) const;

    // The lookups read the last registry published; `era`, when given, gets
    // the era of the registry the device was found in, for its handle.
    uint32_t countDevice() const;
    std::shared_ptr<Device> getDeviceByIndex(uint32_t index, uint64_t *era = nullptr) const;
    std::shared_ptr<Device> getDeviceByUuid(const std::string &uuid, uint64_t *era = nullptr) const;
    std::shared_ptr<Device> getDeviceBySbdf(uint64_t sbdf, uint64_t *era = nullptr) const;
    std::shared_ptr<Device> getDeviceByIntId(uint64_t intId, uint64_t *era = nullptr) const;
    // Position of this very device in the order; kNoDeviceIndex when it is not there.
    uint32_t getDeviceIndex(const std::shared_ptr<Device> &device) const;
    std::vector<uint64_t> getDeviceSbdfs() const;

    std::string getVersion() const { return kLibraryVersion; }

    // The event sets made through this library (src/qzml_event.cpp; the
    // caller knows them by their handles), each under the short lock of the
    // library's objects: a new set kept (false, nothing kept, once the library
    // has ended), the kept set at an address (null when it is none), and a set
    // taken out for the caller to let go (null when it is none).
    bool addEventSet(const std::shared_ptr<Event> &set);
    std::shared_ptr<Event> findEventSet(const void *set);
    std::shared_ptr<Event> takeEventSet(const void *set);

    // Performance samples (src/pfm_sample.cpp), known to the caller by
    // their handles (src/handles.h): a new sample with every field zero, its
    // handle in *out (8 when no memory or handle is left, 999 once the library
    // has ended, *out untouched on both); the sample of a handle of this
    // library, held for the caller (null for any other value: freed, of
    // another library, never handed out); and the release of one (3 for any
    // other value).  Each takes the lock of the library's objects for one
    // change of its list of samples at most.
    QzmlReturn allocPfmSample(QzmlPfmSample **out);
    std::shared_ptr<QzmlPfmSample> findPfmSample(const QzmlPfmSample *sample) const;
    QzmlReturn freePfmSample(const QzmlPfmSample *sample);

    // The log configuration belongs to the process, not to a library object.
    static QzmlReturn setLogConfiguration(const QzmlLogConfiguration &configuration);
    static QzmlReturn getLogConfiguration(QzmlLogConfiguration &configuration);

private:
    // The steps of a start-up: the driver's devices and their MPC instances
    // built into `r` in the library's order (the first failure's code, and in
    // `refused` the driver's state where the driver refused a step, which the
    // start-up logs), and the registry a failed start-up publishes, its
    // System object alone.
    static QzmlReturn findDevices(LibraryRegistry &r, qzmp::QzmpReturn *refused);
    static QzmlReturn addMpcInstances(LibraryRegistry &r, const std::shared_ptr<Device> &device,
                                      const BuiltDevice &parent, qzmp::QzmpReturn *refused);
    void publishSystemOnly(const LibraryRegistry &r);

    // Builds the device of `key` and registers it in `r`; the registry takes
    // the UUID text of `built` (the rest is left for the caller).
    static std::shared_ptr<Device> createDevice(LibraryRegistry &r, const qzmp::DevCuid &key, QzmlReturn *code,
                                                const std::shared_ptr<Device> &parent, BuiltDevice *built);
    // The last registry published; null when none is.
    std::shared_ptr<const LibraryRegistry> registry() const { return registry_.load(); }
    // The registry of a complete start-up; null otherwise.
    std::shared_ptr<const LibraryRegistry> devices() const;

    const uint64_t era_;
    qzsdk::SharedSlot<const LibraryRegistry> registry_;
    // Guards the event sets, the samples and `ended_`; held for a look-up or
    // one change, never while a set or sample is destroyed.
    std::mutex objectsMutex_;
    bool ended_ = false;
    std::vector<std::shared_ptr<Event>> eventSets_;  // in creation order
    PfmSampleSet samples_;
};

}  // namespace qzml
