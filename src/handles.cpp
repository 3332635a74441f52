#include "src/handles.h"

#include <pthread.h>
#include <sys/single_threaded.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <random>
#include <thread>

#include "sdk/shared_slot.h"
#include "src/library.h"
#include "src/pfm_sample.h"

namespace qzml {

namespace {

uint32_t makeHandleKey() {
    uint32_t key = 0;
    try {
        std::random_device source;
        key = source();
    } catch (...) {
        // No entropy source: the clock and this copy's own address still
        // differ between loads.
    }
    key ^= static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&makeHandleKey) >> 4);
    return key;
}

}  // namespace

HandleKey::HandleKey() : value(makeHandleKey()) {}

__attribute__((init_priority(101))) const HandleKey gHandleKey;

template <typename Handle>
HandleRegistry<Handle>::~HandleRegistry() {
    used_.store(0, std::memory_order_release);
    for (auto &chunk : chunks_) delete[] chunk.exchange(nullptr);
}

template <typename Handle>
QzmlReturn HandleRegistry<Handle>::check(const Handle *handle, Slot **slot, uint32_t *generation) const {
    HandleValue value;
    if (!decodeHandle(reinterpret_cast<uintptr_t>(handle), kKind, &value) ||
        value.slot >= used_.load(std::memory_order_acquire))
        return QZML_ERROR_INVALID_ARGUMENT;
    *slot = slotAt(value.slot);
    *generation = value.generation;
    const uint32_t current = (*slot)->generation.load(std::memory_order_acquire);
    // Generations are handed out in turn, so a later one was never handed out.
    if (value.generation > current) return QZML_ERROR_INVALID_ARGUMENT;
    return value.generation < current ? QZML_ERROR_UNKNOWN : QZML_SUCCESS;
}

template <typename Handle>
QzmlReturn HandleRegistry<Handle>::check(const Handle *handle) const {
    Slot *slot = nullptr;
    uint32_t generation = 0;
    return check(handle, &slot, &generation);
}

template <typename Handle>
Resolved<typename HandleRegistry<Handle>::Object> HandleRegistry<Handle>::resolve(const Handle *handle) const {
    Slot *slot = nullptr;
    uint32_t generation = 0;
    const QzmlReturn code = check(handle, &slot, &generation);
    if (code != QZML_SUCCESS) return Resolved<Object>(code);
    Slot &s = *slot;
    std::shared_ptr<Object> object;
    // With a single thread in the process no rewrite can run meanwhile: the
    // slot's lock is taken only beside other threads.
    const bool locked = __libc_single_threaded == 0;
    if (locked) s.busy.lock();
    // A slot reused between the test and the lock holds another handle's object.
    uint64_t era = 0;
    if (s.generation.load(std::memory_order_relaxed) == generation) {
        object = s.ref.lock();
        era = s.era;
    }
    if (locked) s.busy.unlock();
    if (!object) return Resolved<Object>(QZML_ERROR_UNKNOWN);
    return Resolved<Object>(std::move(object), era);
}

template <typename Handle>
std::shared_ptr<typename HandleRegistry<Handle>::Object> HandleRegistry<Handle>::take(const Handle *handle,
                                                                                      uint64_t era) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot *slot = nullptr;
    uint32_t generation = 0;
    if (check(handle, &slot, &generation) != QZML_SUCCESS) return nullptr;
    // Under mutex_ no one rewrites the slot: its lock is for the readers.
    std::shared_ptr<Object> object = slot->ref.lock();
    if (!object || !sameEra(slot->era, era)) return nullptr;
    HandleValue value;
    decodeHandle(reinterpret_cast<uintptr_t>(handle), kKind, &value);
    map_.erase(object.get());
    release(value.slot);
    return object;
}

template <typename Handle>
void HandleRegistry<Handle>::rewrite(Slot &slot, uint32_t generation, const std::shared_ptr<Object> &object,
                                     uint64_t era) {
    std::weak_ptr<Object> previous;
    slot.busy.lock();
    if (generation != 0) slot.generation.store(generation, std::memory_order_release);
    slot.ref.swap(previous);
    slot.ref = object;
    slot.era = era;
    slot.busy.unlock();
    // `previous` is released here, after the slot's lock.
}

template <typename Handle>
bool HandleRegistry<Handle>::takeSlot(uint32_t *index) {
    if (!free_.empty()) {
        *index = free_.back();
        free_.pop_back();
        return true;
    }
    const uint32_t next = used_.load(std::memory_order_relaxed);
    if (next >= kMaxHandleSlots) return false;
    // Room for every slot in the free list, so releasing never allocates.
    try {
        free_.reserve(next + 1);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // A chunk made by an earlier call that failed later is used, not made again.
    if (next % kChunkSlots == 0 && chunks_[next / kChunkSlots].load(std::memory_order_relaxed) == nullptr) {
        Slot *chunk = new (std::nothrow) Slot[kChunkSlots];
        if (chunk == nullptr) return false;
        chunks_[next / kChunkSlots].store(chunk, std::memory_order_release);
    }
    *index = next;
    used_.store(next + 1, std::memory_order_release);
    return true;
}

template <typename Handle>
void HandleRegistry<Handle>::release(uint32_t index) {
    Slot &slot = *slotAt(index);
    rewrite(slot, 0, nullptr, 0);
    // A slot at the last generation is retired for good rather than wrap.
    if (slot.generation.load(std::memory_order_relaxed) != UINT32_MAX) free_.push_back(index);
}

template <typename Handle>
void HandleRegistry<Handle>::sweepExpired() {
    if (!free_.empty() || map_.size() < sweepAt_) return;
    for (auto it = map_.begin(); it != map_.end();) {
        if (slotAt(it->second)->ref.expired()) {
            release(it->second);
            it = map_.erase(it);
        } else {
            ++it;
        }
    }
    sweepAt_ = std::max<size_t>(64, 2 * map_.size());
}

template <typename Handle>
QzmlReturn HandleRegistry<Handle>::getOrCreate(const std::shared_ptr<Object> &object, uint64_t era, Handle **out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An object of an era that has ended: the clear that follows the era's
    // end has run, or runs after this lock, and would leave a handle given
    // now either stale at once or live for an ended library's object (or a
    // dropped device).
    if (!sameEra(era, handleEra())) return QZML_ERROR_UNKNOWN;
    auto it = map_.find(object.get());
    if (it != map_.end()) {
        Slot &slot = *slotAt(it->second);
        const std::weak_ptr<Object> &known = slot.ref;
        const bool same = !known.expired() && !known.owner_before(object) && !object.owner_before(known);
        if (same) {
            *out = reinterpret_cast<Handle *>(
                encodeHandle(kKind, it->second, slot.generation.load(std::memory_order_relaxed)));
            return QZML_SUCCESS;
        }
        // The object registered here has gone: its slot is freed.
        release(it->second);
        map_.erase(it);
    }
    sweepExpired();
    uint32_t index = 0;
    if (!takeSlot(&index)) {
        *out = nullptr;
        return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    try {
        map_.emplace(object.get(), index);
    } catch (const std::bad_alloc &) {
        free_.push_back(index);
        *out = nullptr;
        return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    Slot &slot = *slotAt(index);
    const uint32_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
    rewrite(slot, generation, object, era);
    *out = reinterpret_cast<Handle *>(encodeHandle(kKind, index, generation));
    return QZML_SUCCESS;
}

template <typename Handle>
void HandleRegistry<Handle>::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &kv : map_) release(kv.second);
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
template class HandleRegistry<QzmlEventSet>;
template class HandleRegistry<QzmlPfmSample>;

namespace {

// Moved on only under the start-up lock, by the last shut-down and by a batch
// MPC configuration.  Read by a registration under its registry's lock, which
// the clear after the move takes too: that lock orders the two, the atomic
// only keeps the word whole.
constinit std::atomic<uint64_t> gHandleEra{kLibraryEraUnit};

}  // namespace

uint64_t handleEra() { return gHandleEra.load(); }

void clearHandleRegistries() {
    systemHandleRegistry().clear();
    deviceHandleRegistry().clear();
    gpuHandleRegistry().clear();
    memoryHandleRegistry().clear();
    vpuHandleRegistry().clear();
}

void endDeviceHandleEra() {
    const uint64_t era = gHandleEra.load();
    // The devices' part wraps short of the one that no registry of devices has.
    const uint64_t next = (era & kDeviceEraMask) + 1 == kNoDeviceEra ? 0 : (era & kDeviceEraMask) + 1;
    gHandleEra.store((era & ~kDeviceEraMask) | next);
    clearHandleRegistries();
}

void endHandleEra() {
    gHandleEra += kLibraryEraUnit;
    clearHandleRegistries();
    eventSetHandleRegistry().clear();
    pfmSampleHandleRegistry().clear();
}

QzmlReturn getOrCreateDeviceHandle(QzmlDevice **out, const std::shared_ptr<Device> &device, uint64_t era) {
    return deviceHandleRegistry().getOrCreate(device, era, out);
}

namespace {

// The handle of a device that a look-up found in the registry of devices of
// era `era`.
QzmlReturn handleOf(const std::shared_ptr<Device> &device, uint64_t era, QzmlDevice **out) {
    if (!device) return QZML_ERROR_NOT_FOUND;
    return getOrCreateDeviceHandle(out, device, era);
}

}  // namespace

QzmlReturn getDeviceHandleByIndex(const Library &library, uint32_t index, QzmlDevice **out) {
    uint64_t era = 0;
    const auto device = library.getDeviceByIndex(index, &era);
    return handleOf(device, era, out);
}

QzmlReturn getDeviceHandleByUuid(const Library &library, const std::string &uuid, QzmlDevice **out) {
    uint64_t era = 0;
    const auto device = library.getDeviceByUuid(uuid, &era);
    return handleOf(device, era, out);
}

QzmlReturn getDeviceHandleByBusId(const Library &library, uint64_t sbdf, QzmlDevice **out) {
    uint64_t era = 0;
    const auto device = library.getDeviceBySbdf(sbdf, &era);
    return handleOf(device, era, out);
}

QzmlReturn getDeviceHandleByInternalId(const Library &library, uint64_t intId, QzmlDevice **out) {
    uint64_t era = 0;
    const auto device = library.getDeviceByIntId(intId, &era);
    return handleOf(device, era, out);
}

// Process-wide lifetime state: constant-initialised, usable from any static
// constructor or destructor, and nothing of it is on the heap, so unloading
// the library leaves nothing behind.
namespace {

// Storage for a value that is never destroyed: a library still held at
// process exit is not torn down under the feet of other static destructors.
template <typename T>
union Immortal {
    constexpr Immortal() : value() {}
    ~Immortal() {}
    T value;
};

// The start-up lock, a ticket lock: each caller draws the next ticket and
// waits until the ticket served is its own; the holder serves the next one as
// it lets go.  So the lock goes to its callers in the order they drew, and a
// thread that lets it go and takes it again at once waits behind those that
// came meanwhile.  Both counts wrap, compared for equality only, and change
// under gLifetimeQueue, which is held for that alone.  The wait is no
// cancellation point for the caller: every C function holds cancellation off.
constinit pthread_mutex_t gLifetimeQueue = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_cond_t gLifetimeTurn = PTHREAD_COND_INITIALIZER;
constinit uint32_t gLifetimeTickets = 0;
constinit uint32_t gLifetimeServed = 0;
// True on a thread inside a call that holds the start-up lock: the thread's
// own state, which no other thread reads or writes.
constinit thread_local bool tHoldsLifetime = false;

// The library-handle table.  A slot's state is its generation times two, plus
// one while its handle is live.  Mutated under the start-up lock.
constinit std::atomic<uint64_t> gLibrarySlots[kMaxLibraryHandles];
constinit std::atomic<uint32_t> gLibrarySlotsUsed{0};
constinit uint32_t gFreeLibrarySlots[kMaxLibraryHandles] = {};
constinit uint32_t gFreeLibrarySlotCount = 0;
constinit uint32_t gLiveLibraryHandles = 0;
// The live library: the one reference that the live library handles share,
// set when the first of them opens and cleared when the last one closes,
// under the start-up lock.
constinit Immortal<qzsdk::SharedSlot<Library>> gLiveLibrary;

constexpr uint64_t kLive = 1;

bool liveLibrarySlot(const QzmlLibrary *handle, uint32_t *slot, uint64_t *state) {
    HandleValue value;
    if (!decodeHandle(reinterpret_cast<uintptr_t>(handle), HandleKind::Library, &value) ||
        value.slot >= gLibrarySlotsUsed.load(std::memory_order_acquire))
        return false;
    *slot = value.slot;
    *state = (uint64_t{value.generation} << 1) | kLive;
    return gLibrarySlots[value.slot].load(std::memory_order_acquire) == *state;
}

}  // namespace

LifetimeLock::LifetimeLock() : owns_(!tHoldsLifetime) {
    if (!owns_) return;
    pthread_mutex_lock(&gLifetimeQueue);
    const uint32_t ticket = gLifetimeTickets++;
    while (gLifetimeServed != ticket) pthread_cond_wait(&gLifetimeTurn, &gLifetimeQueue);
    pthread_mutex_unlock(&gLifetimeQueue);
    tHoldsLifetime = true;
}

LifetimeLock::~LifetimeLock() {
    if (!owns_) return;
    tHoldsLifetime = false;
    pthread_mutex_lock(&gLifetimeQueue);
    ++gLifetimeServed;
    pthread_mutex_unlock(&gLifetimeQueue);
    pthread_cond_broadcast(&gLifetimeTurn);
}

std::shared_ptr<Library> lockLiveLibrary() { return gLiveLibrary.value.load(); }

QzmlLibrary *openLibraryHandle(const std::shared_ptr<Library> &library) {
    uint32_t slot = 0;
    if (gFreeLibrarySlotCount > 0) {
        slot = gFreeLibrarySlots[--gFreeLibrarySlotCount];
    } else {
        slot = gLibrarySlotsUsed.load(std::memory_order_relaxed);
        if (slot >= kMaxLibraryHandles) return nullptr;
        gLibrarySlotsUsed.store(slot + 1, std::memory_order_release);
    }
    const uint32_t generation = static_cast<uint32_t>(gLibrarySlots[slot].load(std::memory_order_relaxed) >> 1) + 1;
    if (gLiveLibraryHandles++ == 0) gLiveLibrary.value.store(library);
    gLibrarySlots[slot].store((uint64_t{generation} << 1) | kLive, std::memory_order_release);
    return reinterpret_cast<QzmlLibrary *>(encodeHandle(HandleKind::Library, slot, generation));
}

bool closeLibraryHandle(QzmlLibrary *handle) {
    uint32_t slot = 0;
    uint64_t state = 0;
    if (!liveLibrarySlot(handle, &slot, &state)) return false;
    gLibrarySlots[slot].store(state & ~kLive, std::memory_order_release);
    // A slot at the last generation is retired for good rather than wrap.
    if ((state >> 1) != UINT32_MAX) gFreeLibrarySlots[gFreeLibrarySlotCount++] = slot;
    if (--gLiveLibraryHandles > 0) return true;

    // The last handle: the library ends now, whatever calls still hold it.
    std::shared_ptr<Library> last = gLiveLibrary.value.load();
    gLiveLibrary.value.store(nullptr);
    // No device is found from here on, and a call that found an object of
    // the library before registers no handle for it once the era has ended.
    last->shutdown();
    endHandleEra();
    last->end();
    last.reset();  // the library is destroyed here, unless a call still holds it
    return true;
}

std::shared_ptr<Library> resolveLibrary(const QzmlLibrary *handle) {
    uint32_t slot = 0;
    uint64_t state = 0;
    if (!liveLibrarySlot(handle, &slot, &state)) return nullptr;
    std::shared_ptr<Library> library = lockLiveLibrary();
    // Live all along, so the library read is the one the handle holds.
    if (gLibrarySlots[slot].load(std::memory_order_acquire) != state) return nullptr;
    return library;
}

size_t handleSlotCount() {
    return systemHandleRegistry().slotCount() + deviceHandleRegistry().slotCount() + gpuHandleRegistry().slotCount() +
           memoryHandleRegistry().slotCount() + vpuHandleRegistry().slotCount() + eventSetHandleRegistry().slotCount() +
           pfmSampleHandleRegistry().slotCount() + gLibrarySlotsUsed.load(std::memory_order_acquire);
}

}  // namespace qzml
