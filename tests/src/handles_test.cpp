// The handle registries: one handle per object, fresh handles for new objects
// at old addresses, stale handles that never reach a newer object, values the
// library never handed out, and storage that does not grow with reuse.
#include <functional>
#include <new>
#include <vector>

#include "src/pfm_sample.h"
#include "tests/src/fake_library_backend.h"

namespace {

struct Thing {
    int value = 0;
};

template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<Thing> &t) {
    return std::shared_ptr<T>(t, reinterpret_cast<T *>(t.get()));
}

template <typename Handle>
uint64_t valueOf(Handle *h) {
    return reinterpret_cast<uintptr_t>(h);
}

class HandleRegistry : public ::testing::Test {
protected:
    void TearDown() override {
        qzml::clearHandleRegistries();
        qzml::eventSetHandleRegistry().clear();
        qzml::pfmSampleHandleRegistry().clear();
    }
};

TEST_F(HandleRegistry, OneObjectOneHandle) {
    auto a = std::make_shared<Thing>();
    auto b = std::make_shared<Thing>();
    QzmlDevice *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
    EXPECT_EQ(qzml::getOrCreateDeviceHandle(&h1, as<qzml::Device>(a), qzml::handleEra()), QZML_SUCCESS);
    EXPECT_EQ(qzml::getOrCreateDeviceHandle(&h2, as<qzml::Device>(a), qzml::handleEra()), QZML_SUCCESS);
    EXPECT_EQ(qzml::getOrCreateDeviceHandle(&h3, as<qzml::Device>(b), qzml::handleEra()), QZML_SUCCESS);
    EXPECT_EQ(h1, h2);
    EXPECT_NE(h1, h3);
    EXPECT_EQ(qzml::resolve(h1).get(), reinterpret_cast<qzml::Device *>(a.get()));
    EXPECT_EQ(qzml::resolve(h3).get(), reinterpret_cast<qzml::Device *>(b.get()));
    EXPECT_EQ(qzml::deviceHandleRegistry().size(), 2u);
    // A handle is a tagged value: the top nibble keeps it out of user space.
    EXPECT_EQ(valueOf(h1) >> 60, 0xAu);
}

TEST_F(HandleRegistry, ObjectGoneGives999ThroughItsHandle) {
    auto a = std::make_shared<Thing>();
    QzmlGpu *h = nullptr;
    ASSERT_EQ(qzml::gpuHandleRegistry().getOrCreate(as<qzml::Gpu>(a), qzml::handleEra(), &h), QZML_SUCCESS);
    a.reset();
    const auto r = qzml::resolve(h);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(r.code, QZML_ERROR_UNKNOWN);
}

// A new object placed where a dead one lived gets a handle of its own; the
// dead object's handle stays dead although its slot is taken again.
TEST_F(HandleRegistry, NewObjectAtAnOldAddressGetsANewHandle) {
    alignas(Thing) static unsigned char storage[sizeof(Thing)];
    auto place = [] { return std::shared_ptr<Thing>(new (storage) Thing{}, [](Thing *t) { t->~Thing(); }); };
    auto &registry = qzml::memoryHandleRegistry();
    QzmlMemory *oldHandle = nullptr, *newHandle = nullptr, *again = nullptr;

    auto first = place();
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(first), qzml::handleEra(), &oldHandle), QZML_SUCCESS);
    const size_t slots = registry.slotCount();
    first.reset();
    auto second = place();
    ASSERT_EQ(static_cast<void *>(second.get()), static_cast<void *>(storage));
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(second), qzml::handleEra(), &newHandle), QZML_SUCCESS);
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(second), qzml::handleEra(), &again), QZML_SUCCESS);

    EXPECT_NE(newHandle, oldHandle);
    EXPECT_EQ(again, newHandle);
    EXPECT_EQ(qzml::resolve(newHandle).get(), reinterpret_cast<qzml::Memory *>(storage));
    EXPECT_EQ(qzml::resolve(oldHandle), nullptr);
    EXPECT_EQ(qzml::resolve(oldHandle).code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.slotCount(), slots);  // the freed slot was the one reused
}

// After clearing, the next object takes the freed slot; the handle from
// before reaches neither it nor the old object, and answers 999.
TEST_F(HandleRegistry, StaleHandleNeverReachesTheSlotsNextObject) {
    auto &registry = qzml::vpuHandleRegistry();
    auto a = std::make_shared<Thing>();
    auto b = std::make_shared<Thing>();
    QzmlVpu *before = nullptr, *ofB = nullptr, *ofA = nullptr;
    ASSERT_EQ(registry.getOrCreate(as<qzml::Vpu>(a), qzml::handleEra(), &before), QZML_SUCCESS);
    const size_t slots = registry.slotCount();
    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(qzml::resolve(before).code, QZML_ERROR_UNKNOWN);

    ASSERT_EQ(registry.getOrCreate(as<qzml::Vpu>(b), qzml::handleEra(), &ofB), QZML_SUCCESS);
    EXPECT_EQ(registry.slotCount(), slots);
    EXPECT_NE(ofB, before);
    EXPECT_EQ(qzml::resolve(ofB).get(), reinterpret_cast<qzml::Vpu *>(b.get()));
    EXPECT_EQ(qzml::resolve(before), nullptr);
    EXPECT_EQ(qzml::resolve(before).code, QZML_ERROR_UNKNOWN);

    ASSERT_EQ(registry.getOrCreate(as<qzml::Vpu>(a), qzml::handleEra(), &ofA), QZML_SUCCESS);
    EXPECT_NE(ofA, before);  // the same object again, after clearing, gets a new handle
    EXPECT_EQ(qzml::resolve(ofA).get(), reinterpret_cast<qzml::Vpu *>(a.get()));
}

TEST_F(HandleRegistry, ClearHandleRegistriesClearsEveryType) {
    auto t = std::make_shared<Thing>();
    QzmlSystem *s = nullptr;
    QzmlDevice *d = nullptr;
    QzmlGpu *g = nullptr;
    QzmlMemory *m = nullptr;
    QzmlVpu *v = nullptr;
    ASSERT_EQ(qzml::systemHandleRegistry().getOrCreate(as<qzml::System>(t), qzml::handleEra(), &s), QZML_SUCCESS);
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&d, as<qzml::Device>(t), qzml::handleEra()), QZML_SUCCESS);
    ASSERT_EQ(qzml::gpuHandleRegistry().getOrCreate(as<qzml::Gpu>(t), qzml::handleEra(), &g), QZML_SUCCESS);
    ASSERT_EQ(qzml::memoryHandleRegistry().getOrCreate(as<qzml::Memory>(t), qzml::handleEra(), &m), QZML_SUCCESS);
    ASSERT_EQ(qzml::vpuHandleRegistry().getOrCreate(as<qzml::Vpu>(t), qzml::handleEra(), &v), QZML_SUCCESS);
    // One object under five kinds: five distinct handles.
    const std::vector<uint64_t> values = {valueOf(s), valueOf(d), valueOf(g), valueOf(m), valueOf(v)};
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = i + 1; j < values.size(); ++j) EXPECT_NE(values[i], values[j]);
    qzml::clearHandleRegistries();
    EXPECT_EQ(qzml::resolve(s), nullptr);
    EXPECT_EQ(qzml::resolve(d), nullptr);
    EXPECT_EQ(qzml::resolve(g), nullptr);
    EXPECT_EQ(qzml::resolve(m), nullptr);
    EXPECT_EQ(qzml::resolve(v), nullptr);
    EXPECT_EQ(qzml::systemHandleRegistry().size() + qzml::deviceHandleRegistry().size() +
                  qzml::gpuHandleRegistry().size() + qzml::memoryHandleRegistry().size() +
                  qzml::vpuHandleRegistry().size(),
              0u);
}

// One registry's handle of an object: registered in an era, and resolved.
struct Registration {
    const char *kind;
    bool outlivesABatch;  // event sets and samples outlive the devices' era
    std::function<QzmlReturn(uint64_t era)> make;
    std::function<QzmlReturn()> resolved;
};

template <typename Handle>
Registration registration(const char *kind, bool outlivesABatch, const std::shared_ptr<Thing> &t) {
    using Object = typename qzml::HandleRegistry<Handle>::Object;
    auto handle = std::make_shared<Handle *>(nullptr);
    return {kind, outlivesABatch,
            [t, handle](uint64_t era) {
                return qzml::handleRegistry<Handle>().getOrCreate(as<Object>(t), era, handle.get());
            },
            [handle] { return qzml::handleRegistry<Handle>().resolve(*handle).code; }};
}

// What each end of an era ends, while the objects are still held (as calls in
// flight hold them): a batch MPC configuration's end of the devices' era the
// System to Vpu handles, the last shut-down's end of the library's era every
// handle, the event sets' and the samples' too; and no handle is made
// afterwards for an object found in the era that ended.
TEST_F(HandleRegistry, EachEndOfAnEraEndsTheHandlesOfItsKinds) {
    auto t = std::make_shared<Thing>();
    const std::vector<Registration> kinds = {
        registration<QzmlSystem>("System", false, t),   registration<QzmlDevice>("Device", false, t),
        registration<QzmlGpu>("Gpu", false, t),         registration<QzmlMemory>("Memory", false, t),
        registration<QzmlVpu>("Vpu", false, t),         registration<QzmlEventSet>("event set", true, t),
        registration<QzmlPfmSample>("sample", true, t),
    };
    const uint64_t era = qzml::handleEra();
    for (const Registration &k : kinds) ASSERT_EQ(k.make(era), QZML_SUCCESS) << k.kind;

    qzml::endDeviceHandleEra();
    for (const Registration &k : kinds) {
        const QzmlReturn expected = k.outlivesABatch ? QZML_SUCCESS : QZML_ERROR_UNKNOWN;
        EXPECT_EQ(k.resolved(), expected) << k.kind << " after a batch";
        EXPECT_EQ(k.make(era), expected) << k.kind << " registered after a batch";
    }

    qzml::endHandleEra();
    for (const Registration &k : kinds) {
        EXPECT_EQ(k.resolved(), QZML_ERROR_UNKNOWN) << k.kind << " after the last shut-down";
        EXPECT_EQ(k.make(era), QZML_ERROR_UNKNOWN) << k.kind << " registered after the last shut-down";
    }
}

// A handle taken out reaches nothing, is taken once, and only by its own
// library's era; the slot's next handle is a new value.
TEST_F(HandleRegistry, ATakenHandleNamesNothingAfter) {
    auto &registry = qzml::pfmSampleHandleRegistry();
    auto a = std::make_shared<Thing>();
    const uint64_t era = qzml::handleEra();
    QzmlPfmSample *taken = nullptr, *next = nullptr;
    ASSERT_EQ(registry.getOrCreate(as<QzmlPfmSample>(a), era, &taken), QZML_SUCCESS);
    EXPECT_EQ(registry.take(taken, era + qzml::kLibraryEraUnit), nullptr);  // another library's
    EXPECT_EQ(registry.take(taken, era).get(), reinterpret_cast<QzmlPfmSample *>(a.get()));
    EXPECT_EQ(qzml::resolve(taken).code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(registry.take(taken, era), nullptr);
    ASSERT_EQ(registry.getOrCreate(as<QzmlPfmSample>(a), era, &next), QZML_SUCCESS);
    EXPECT_NE(next, taken);
    EXPECT_EQ(qzml::resolve(taken).code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::resolve(next).get(), reinterpret_cast<QzmlPfmSample *>(a.get()));
}

// Values the registry never handed out answer 3, without being read: another
// kind's handle, a generation not reached yet, a slot never allocated, a
// handle value off by its low bits, and plain addresses.
TEST_F(HandleRegistry, ValuesNeverHandedOutAnswer3) {
    auto t = std::make_shared<Thing>();
    QzmlDevice *d = nullptr;
    QzmlGpu *g = nullptr;
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&d, as<qzml::Device>(t), qzml::handleEra()), QZML_SUCCESS);
    ASSERT_EQ(qzml::gpuHandleRegistry().getOrCreate(as<qzml::Gpu>(t), qzml::handleEra(), &g), QZML_SUCCESS);
    qzml::HandleValue dv;
    ASSERT_TRUE(qzml::decodeHandle(valueOf(d), qzml::HandleKind::Device, &dv));
    int local = 0;
    auto heap = std::make_unique<int>(0);
    const uint64_t forged[] = {
        valueOf(g),                                                                  // a Gpu handle
        qzml::encodeHandle(qzml::HandleKind::Device, dv.slot, dv.generation + 1),    // a later generation
        qzml::encodeHandle(qzml::HandleKind::Device, qzml::kMaxHandleSlots - 1, 1),  // a slot never made
        qzml::encodeHandle(qzml::HandleKind::Device, dv.slot, 0),                    // generation 0
        valueOf(d) | 0x8u,                                                           // low bits set
        valueOf(d) ^ (uint64_t{1} << 63),                                            // top bit cleared
        1u,
        reinterpret_cast<uintptr_t>(&local),
        reinterpret_cast<uintptr_t>(heap.get()),
        ~uint64_t{0},
    };
    for (uint64_t value : forged) {
        const auto r = qzml::resolve(reinterpret_cast<QzmlDevice *>(value));
        EXPECT_EQ(r, nullptr) << std::hex << value;
        EXPECT_EQ(r.code, QZML_ERROR_INVALID_ARGUMENT) << std::hex << value;
    }
    EXPECT_EQ(qzml::resolve(d).get(), reinterpret_cast<qzml::Device *>(t.get()));
}

// Objects that come and go at new addresses do not pile up slots: the slots
// of the dead ones are taken back before the storage grows.
TEST_F(HandleRegistry, SlotsOfDeadObjectsAreReused) {
    auto &registry = qzml::gpuHandleRegistry();
    const size_t before = registry.slotCount();
    std::vector<std::shared_ptr<Thing>> keep;  // every object stays at an address of its own
    for (int i = 0; i < 4000; ++i) {
        auto t = std::make_shared<Thing>();
        QzmlGpu *h = nullptr;
        ASSERT_EQ(registry.getOrCreate(as<qzml::Gpu>(t), qzml::handleEra(), &h), QZML_SUCCESS);
        keep.push_back(t);
        if (keep.size() > 2) keep.erase(keep.begin());  // at most three live at once
    }
    EXPECT_LE(registry.slotCount() - before, 256u);
}

}  // namespace
