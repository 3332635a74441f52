// The opaque handles of the C interface, their registries and the lifetime of
// the one library object.
//
// A handle is a value, not a pointer: a kind tag, a slot number and the slot's
// generation, packed into the pointer-sized value that the caller holds.  The
// library never reads through it.  Resolving one decodes the value, checks the
// kind and the slot range, and compares the generation with the slot's own, so
// anything the library did not hand out (another kind of handle, a stray
// pointer, a small integer) is told apart without touching the caller's memory
// and answers 3.  The top nibble of every handle value is 0xA, so no user-space
// address is ever taken for a handle.
//
// Each of the System, Device, Gpu, Memory, Vpu, event-set and performance-
// sample registries maps an object's address to a slot holding a weak
// reference to the object, so one object has one handle while it lives.
// Clearing a registry frees its slots for reuse; a reused slot moves on to the
// next generation, so a handle from before (stale) never reaches the new
// object: it answers 999, as for any object that is gone.  Storage is bounded
// by the most objects registered at one time.  A sample's value is such a
// handle too, never its address: the library owns its samples (Library, by
// strong reference), and a free takes its one handle out (take), so a value
// freed, or one of an ended library, names no sample made later, whatever
// memory that sample took.
//
// Every registration names the era its object was found in: that of the
// registry of devices whose look-up found it, of the library that makes it
// (an event set, a sample), or of the handle it was reached through
// (Resolved::era).  An era has two parts: the library's, which the last
// shut-down moves on, and the devices', which a batch MPC configuration moves
// on each time it drops the devices.  Each moves before the registries it
// ends are cleared, and a registry registers an object of an era that has
// ended for no one (999), a test made under the registry's own lock: for the
// System to Vpu registries the whole era must be the one now, for event sets
// and samples, which outlive a batch MPC configuration, its library's part.
// So a call that found an object before the end and registers it after the
// clear gets no handle for it: no object of an ended library, and no device
// that a batch MPC configuration dropped, gets a handle that is not stale, or
// a second one.
//
// Library handles live in a fixed table of their own, so a handle after its
// shut-down is told from every live one (3) even after a new initialisation.
//
// What a call holds and what it waits for: the one rule of the library,
// written here and nowhere else (include/qzml.h gives callers what it means
// for them; the other files point here).
// - A call holds what it reads for its own length: a C function resolves its
//   handle into a shared reference (Resolved, resolveLibrary, lockLiveLibrary)
//   and keeps it until it returns; below it a command holds its access point,
//   a sampling its sample and the kernel I/O its pauses and clock go to
//   (EnginePauses), a look-up the device registry it read, each by a
//   reference of its own.  The registries keep
//   weak references only.
// - So an object ends when its last holder lets it go, on that holder's
//   thread, after its call: no destructor runs while another thread calls
//   into the object, and ending one (a shut-down, a batch MPC configuration,
//   a sample's free, another GPU's reset that releases an access) waits for
//   no call in flight.  A call that holds an ended object finishes on it and
//   answers as it would have; a call that comes later finds it gone.
// - The library itself: the live library is the one the live library handles
//   share (held here, set by the first handle, cleared by the last).  The
//   last qzmlLibraryShutDown ends it at once, whatever other calls still
//   hold: no library is live, every System to Vpu handle and every event-set
//   value is stale (999, and 7 for the event-set functions), every sample
//   value names no sample (3), and Library::end frees its event sets and
//   samples and publishes no devices;
//   the object itself goes with its last holder.  A call still running on it
//   reads no devices from it, adds no event set or sample to it and makes no
//   handle for an object of it.  The next qzmlLibraryInit makes a new library
//   and starts it anew.
// - A start-up builds its device registry whole, on its own, and publishes it
//   when complete (Library::initialize); a shut-down (the last handle's, or a
//   batch MPC configuration's) publishes none.  Look-ups take the registry
//   last published (a reference copied under a spin lock, qzsdk::SharedSlot)
//   and read it unchanged, so they wait for no start-up: during one (from its
//   log callback) they answer as for a library not started (count 0,
//   look-ups 7, the System handle 999).  A start-up that failed publishes
//   its System object alone: count 0, look-ups 7, the System handle given.
// - No call waits for another thread's call but these: qzmlLibraryInit,
//   qzmlLibraryShutDown and qzmlLibrarySetMpcConfigurationInBatch hold the
//   start-up lock (LifetimeLock) for their whole run and wait for each other,
//   each for the calls that came to the lock before it, in turn; the
//   performance-monitor calls of one device run one at a time, and a
//   shut-down's stop of the device's monitor (Library::shutdown) with them.
// - No log line goes to the callback under a lock but the start-up lock: a
//   thread inside its log callback holds nothing else that a call on another
//   thread waits for.  Work that logs (opening an access point, making a
//   device, a malformed PCI address, an event set's making and registration,
//   a monitor call) runs before or after the lock that guards its result, or
//   holds its lines back until that lock is free (qzsdk::LogHold).
// - A call from inside the callback works as anywhere else, but one of the
//   start-up lock's three on a thread that is inside one of them already (a
//   callback of one of them that runs on that thread, however it was called)
//   answers 12 at once, doing nothing: it would wait for its own thread.
//   That state is the thread's own; on any other thread the three wait for
//   the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/qzml.h"
#include "sdk/shared_slot.h"

namespace qzml {

class Library;
class System;
class Device;
class Gpu;
class Memory;
class Vpu;
class Event;

static_assert(sizeof(void *) == 8, "handle values take 64 bits");

enum class HandleKind : uint8_t { System = 1, Device, Gpu, Memory, Vpu, Library, EventSet, PfmSample };

// Layout of a handle value: 0xA (4 bits), kind (4), generation XOR the key of
// this load (32), slot (20), zero (4).  Generation 0 is never handed out.
inline constexpr unsigned kHandleSlotBits = 20;
inline constexpr uint32_t kMaxHandleSlots = 1u << kHandleSlotBits;

struct HandleValue {
    uint32_t slot = 0;
    uint32_t generation = 0;
};

// The key of this copy of the library: chosen at random once per load, by a
// static initialiser that runs ahead of every ordinary one (nothing hands out
// a handle before it), and mixed into the generation field of every handle
// value.  A value made up from the layout, or a handle of another copy of the
// library loaded in the same process, then decodes to a generation this copy
// never handed out (3), except with a chance of a few in 2^32.
struct HandleKey {
    HandleKey();
    uint32_t value;
};
extern const HandleKey gHandleKey;
inline uint32_t handleKey() { return gHandleKey.value; }

inline uint64_t encodeHandle(HandleKind kind, uint32_t slot, uint32_t generation) {
    return (uint64_t{0xA} << 60) | (uint64_t(kind) << 56) | (uint64_t(generation ^ handleKey()) << 24) |
           (uint64_t(slot & (kMaxHandleSlots - 1)) << 4);
}

// False for every value that is not shaped as a handle of `kind`; looks at
// the value only.
inline bool decodeHandle(uint64_t value, HandleKind kind, HandleValue *out) {
    if ((value >> 56) != ((uint64_t{0xA} << 4) | uint64_t(kind)) || (value & 0xFu) != 0) return false;
    out->slot = static_cast<uint32_t>((value >> 4) & (kMaxHandleSlots - 1));
    out->generation = static_cast<uint32_t>(value >> 24) ^ handleKey();
    return out->generation != 0;
}

// The object type and kind of each handle type.
template <typename Handle>
struct HandleTraits;
template <typename O, HandleKind K>
struct HandleTraitsOf {
    using Object = O;
    static constexpr HandleKind kind = K;
};
template <>
struct HandleTraits<QzmlSystem> : HandleTraitsOf<System, HandleKind::System> {};
template <>
struct HandleTraits<QzmlDevice> : HandleTraitsOf<Device, HandleKind::Device> {};
template <>
struct HandleTraits<QzmlGpu> : HandleTraitsOf<Gpu, HandleKind::Gpu> {};
template <>
struct HandleTraits<QzmlMemory> : HandleTraitsOf<Memory, HandleKind::Memory> {};
template <>
struct HandleTraits<QzmlVpu> : HandleTraitsOf<Vpu, HandleKind::Vpu> {};
template <>
struct HandleTraits<QzmlEventSet> : HandleTraitsOf<Event, HandleKind::EventSet> {};
// A sample's handle and the sample itself have the one C type: the value the
// caller holds is a handle all the same, never read through.
template <>
struct HandleTraits<QzmlPfmSample> : HandleTraitsOf<QzmlPfmSample_st, HandleKind::PfmSample> {};

// The era of the handles now: the number of the library's ends so far in the
// high half, and of the devices' ends by a batch MPC configuration in the low
// half.  A library takes the library's part it starts in (Library::era) and
// keeps it, each registry of devices it publishes the devices' part of its
// start-up (LibraryRegistry::era); the last shut-down moves the library's part
// on (endHandleEra), a batch MPC configuration the devices' part
// (endDeviceHandleEra), each before it clears the registries it ends.
uint64_t handleEra();
inline constexpr uint64_t kLibraryEraUnit = uint64_t{1} << 32;
inline constexpr uint64_t kDeviceEraMask = kLibraryEraUnit - 1;
// The devices' part of a library that publishes no registry of devices
// (before its start-up, once a batch MPC configuration left it shut down, and
// after its end): the devices' part is never moved onto it, so no System to
// Vpu handle is made in it.
inline constexpr uint64_t kNoDeviceEra = kDeviceEraMask;
// Whether `era` is of the library of `other`: the test of event sets and
// samples.
inline bool sameLibraryEra(uint64_t era, uint64_t other) { return (era >> 32) == (other >> 32); }

// The object behind a handle, held until the caller returns, or the code that
// the C function answers without it: 3 when the value is no handle of this
// kind that the library handed out, 999 when its object is gone or the handle
// is stale (cleared by a shut-down or a batch MPC configuration).  `era` is
// the era the handle was registered in: that of the objects reached through it.
template <typename T>
struct Resolved : std::shared_ptr<T> {
    Resolved() = default;
    explicit Resolved(QzmlReturn failure) : code(failure) {}
    Resolved(std::shared_ptr<T> object, uint64_t found) : std::shared_ptr<T>(std::move(object)), era(found) {}
    QzmlReturn code = QZML_SUCCESS;
    uint64_t era = 0;
};

template <typename Handle>
class HandleRegistry {
public:
    using Object = typename HandleTraits<Handle>::Object;
    static constexpr HandleKind kKind = HandleTraits<Handle>::kind;

    HandleRegistry() = default;
    HandleRegistry(const HandleRegistry &) = delete;
    HandleRegistry &operator=(const HandleRegistry &) = delete;
    ~HandleRegistry();

    // The handle of `object`, found in era `era`, in *out: the registered
    // one, or a new one.  An entry whose object has gone is replaced, so a new
    // object at an old address gets a handle of its own.  999 with *out
    // untouched when `era` is not the era now (the object's library has
    // ended); 8 with null in *out when no slot can be had.
    QzmlReturn getOrCreate(const std::shared_ptr<Object> &object, uint64_t era, Handle **out);
    // The membership test alone, without a lock: the value is decoded and
    // range-checked before the library's own slot is read.  0 for a handle of
    // its slot's current generation (its object may still be gone), 3 for a
    // value never handed out as a handle of this kind, 999 for a stale one.
    QzmlReturn check(const Handle *handle) const;
    // The test, then the object taken for the caller (999 when it is gone).
    Resolved<Object> resolve(const Handle *handle) const;
    // The object of a handle registered in the era of `era` (sameEra) taken
    // out of the registry for the caller, its slot freed: from here the
    // handle reaches nothing, and the slot's next handle is of a new
    // generation.  Null, and nothing changed, for any other value.
    std::shared_ptr<Object> take(const Handle *handle, uint64_t era);
    // Expires every handle handed out and frees their slots for reuse.
    void clear();
    // Objects registered now.
    size_t size() const;
    // Slots ever allocated: the registry's storage, which never shrinks.
    size_t slotCount() const { return used_.load(std::memory_order_acquire); }

private:
    // `ref`, `era` and `generation` change only under mutex_ and the slot's
    // own lock; a reader takes the slot's lock for one reference-count change
    // (copying `ref`), so readers never wait for mutex_ or for each other
    // longer than that.
    struct Slot {
        std::atomic<uint32_t> generation{0};  // of the last handle given out of this slot
        qzsdk::SpinFlag busy;
        std::weak_ptr<Object> ref;
        uint64_t era = 0;  // the era `ref` was registered in
    };
    static constexpr uint32_t kChunkSlots = 256;
    static constexpr uint32_t kChunks = kMaxHandleSlots / kChunkSlots;

    // Whether `era` and `other` are one era for the objects of this kind: the
    // whole era for the System to Vpu kinds, the library's part for event
    // sets and samples.
    static bool sameEra(uint64_t era, uint64_t other) {
        if constexpr (kKind == HandleKind::EventSet || kKind == HandleKind::PfmSample)
            return sameLibraryEra(era, other);
        return era == other;
    }
    QzmlReturn check(const Handle *handle, Slot **slot, uint32_t *generation) const;
    Slot *slotAt(uint32_t index) const {
        return chunks_[index / kChunkSlots].load(std::memory_order_acquire) + index % kChunkSlots;
    }
    // Under mutex_: a slot for a new handle (new or reused), or false.
    bool takeSlot(uint32_t *index);
    // Under mutex_: the slot's object is dropped and the slot freed.
    void release(uint32_t index);
    // Under mutex_: gives the slot a new generation (when `generation` is
    // not 0) and a new object of `era`, under the slot's lock.
    static void rewrite(Slot &slot, uint32_t generation, const std::shared_ptr<Object> &object, uint64_t era);
    // Under mutex_: frees the slots of objects that have gone, now and then.
    void sweepExpired();

    mutable std::mutex mutex_;
    std::unordered_map<const Object *, uint32_t> map_;  // object → slot
    std::vector<uint32_t> free_;                        // reserved to hold every slot
    size_t sweepAt_ = 64;
    std::atomic<uint32_t> used_{0};
    std::atomic<Slot *> chunks_[kChunks] = {};
};

extern template class HandleRegistry<QzmlSystem>;
extern template class HandleRegistry<QzmlDevice>;
extern template class HandleRegistry<QzmlGpu>;
extern template class HandleRegistry<QzmlMemory>;
extern template class HandleRegistry<QzmlVpu>;
extern template class HandleRegistry<QzmlEventSet>;
extern template class HandleRegistry<QzmlPfmSample>;

// Each registry is built at its first use (inline here: a call finds it with
// one test of its guard).
template <typename Handle>
inline HandleRegistry<Handle> &handleRegistry() {
    static HandleRegistry<Handle> r;
    return r;
}
inline HandleRegistry<QzmlSystem> &systemHandleRegistry() { return handleRegistry<QzmlSystem>(); }
inline HandleRegistry<QzmlDevice> &deviceHandleRegistry() { return handleRegistry<QzmlDevice>(); }
inline HandleRegistry<QzmlGpu> &gpuHandleRegistry() { return handleRegistry<QzmlGpu>(); }
inline HandleRegistry<QzmlMemory> &memoryHandleRegistry() { return handleRegistry<QzmlMemory>(); }
inline HandleRegistry<QzmlVpu> &vpuHandleRegistry() { return handleRegistry<QzmlVpu>(); }
inline HandleRegistry<QzmlEventSet> &eventSetHandleRegistry() { return handleRegistry<QzmlEventSet>(); }
inline HandleRegistry<QzmlPfmSample> &pfmSampleHandleRegistry() { return handleRegistry<QzmlPfmSample>(); }

inline Resolved<System> resolve(const QzmlSystem *h) { return systemHandleRegistry().resolve(h); }
inline Resolved<Device> resolve(const QzmlDevice *h) { return deviceHandleRegistry().resolve(h); }
inline Resolved<Gpu> resolve(const QzmlGpu *h) { return gpuHandleRegistry().resolve(h); }
inline Resolved<Memory> resolve(const QzmlMemory *h) { return memoryHandleRegistry().resolve(h); }
inline Resolved<Vpu> resolve(const QzmlVpu *h) { return vpuHandleRegistry().resolve(h); }
inline Resolved<Event> resolve(const QzmlEventSet *h) { return eventSetHandleRegistry().resolve(h); }
inline Resolved<QzmlPfmSample> resolve(const QzmlPfmSample *h) { return pfmSampleHandleRegistry().resolve(h); }

inline QzmlReturn checkHandle(const QzmlSystem *h) { return systemHandleRegistry().check(h); }
inline QzmlReturn checkHandle(const QzmlDevice *h) { return deviceHandleRegistry().check(h); }
inline QzmlReturn checkHandle(const QzmlGpu *h) { return gpuHandleRegistry().check(h); }
inline QzmlReturn checkHandle(const QzmlMemory *h) { return memoryHandleRegistry().check(h); }
inline QzmlReturn checkHandle(const QzmlVpu *h) { return vpuHandleRegistry().check(h); }

// System, Device, Gpu, Memory, Vpu, one registry at a time (event sets and
// samples outlive a batch MPC configuration: they are cleared by endHandleEra
// alone).
void clearHandleRegistries();
// The end of the devices' era, each time a batch MPC configuration drops the
// devices, under the start-up lock: the devices' part of the era moves on,
// then the System to Vpu registries are cleared.
void endDeviceHandleEra();
// The end of a library's era, at the last shut-down: the library's part of
// the era moves on, then every registry, the event sets' and the samples'
// included, is cleared.
void endHandleEra();

// Slots allocated by the seven registries and the library-handle table: what
// the handles keep in memory.  For the tests; not exported.
size_t handleSlotCount();

QzmlReturn getOrCreateDeviceHandle(QzmlDevice **out, const std::shared_ptr<Device> &device, uint64_t era);
// 7 when the library has no such device; otherwise 0 or 8.
QzmlReturn getDeviceHandleByIndex(const Library &library, uint32_t index, QzmlDevice **out);
QzmlReturn getDeviceHandleByUuid(const Library &library, const std::string &uuid, QzmlDevice **out);
QzmlReturn getDeviceHandleByBusId(const Library &library, uint64_t sbdf, QzmlDevice **out);
QzmlReturn getDeviceHandleByInternalId(const Library &library, uint64_t intId, QzmlDevice **out);

// The start-up lock: held by qzmlLibraryInit, qzmlLibraryShutDown and
// qzmlLibrarySetMpcConfigurationInBatch for their whole run, the log lines
// they give meanwhile included.  It goes to its callers in the order they
// came (a ticket each), so a caller waits for the calls ahead of it only, not
// for a thread that takes it again and again.  A thread that holds it already
// (a call from a log callback that one of them runs on it) does not take it
// again: owns() is false, and the call answers 12 without doing anything.
class LifetimeLock {
public:
    LifetimeLock();
    ~LifetimeLock();
    LifetimeLock(const LifetimeLock &) = delete;
    LifetimeLock &operator=(const LifetimeLock &) = delete;
    bool owns() const { return owns_; }

private:
    bool owns_;
};
// The live library: the one that the live library handles hold; null while
// none is live.
std::shared_ptr<Library> lockLiveLibrary();

// Library handles can be live this many at a time.
inline constexpr uint32_t kMaxLibraryHandles = 1024;

// A new library handle on `library`, which becomes the live library when no
// handle was live; null when every slot of the table is taken.  Called under
// a LifetimeLock.
QzmlLibrary *openLibraryHandle(const std::shared_ptr<Library> &library);
// Ends a live handle.  The last one ends the library: no library is live,
// every handle of the registries is stale and the library ends
// (Library::end); it is destroyed here unless a call still holds it.  False
// for any other value: never handed out, or shut down already.  Called under
// a LifetimeLock.
bool closeLibraryHandle(QzmlLibrary *handle);
// The library of a live handle; null for any other value.  Without a lock.
std::shared_ptr<Library> resolveLibrary(const QzmlLibrary *handle);

}  // namespace qzml
