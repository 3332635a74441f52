// The handle registries: one handle per object, fresh cells for new objects at
// old addresses, and cells that stay readable after clearing.
#include <new>

#include "tests/libframe/libframe_support.h"

namespace {

// Serves as the object behind every kind of handle, since these tests need only an address and an
// owner.
struct Thing {
    int value = 0;
};

template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<Thing> &t) {
    // The aliasing constructor shares the ownership of t while get() returns the address of t as a
    // T pointer. The handle therefore expires together with the Thing. No T exists there, so the
    // pointer may be compared but not dereferenced.
    return std::shared_ptr<T>(t, reinterpret_cast<T *>(t.get()));
}

TEST(HandleRegistry, OneObjectOneHandle) {
    qzml::HandleRegistry<QzmlDevice> registry;
    auto a = std::make_shared<Thing>();
    auto b = std::make_shared<Thing>();
    QzmlDevice *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
    EXPECT_EQ(registry.getOrCreate(as<qzml::Device>(a), &h1), QZML_SUCCESS);
    // This is a separate shared_ptr to the same object, so the registry has to recognise the
    // object and not the pointer instance.
    EXPECT_EQ(registry.getOrCreate(as<qzml::Device>(a), &h2), QZML_SUCCESS);
    EXPECT_EQ(registry.getOrCreate(as<qzml::Device>(b), &h3), QZML_SUCCESS);
    EXPECT_EQ(h1, h2);
    EXPECT_NE(h1, h3);
    EXPECT_EQ(h1->lock().get(), reinterpret_cast<qzml::Device *>(a.get()));
    EXPECT_EQ(registry.size(), 2u);
}

TEST(HandleRegistry, ObjectGoneGivesNullThroughItsHandle) {
    qzml::HandleRegistry<QzmlGpu> registry;
    auto a = std::make_shared<Thing>();
    QzmlGpu *h = nullptr;
    ASSERT_EQ(registry.getOrCreate(as<qzml::Gpu>(a), &h), QZML_SUCCESS);
    // Drops the last owner. The null below shows that neither registry nor handle keeps the object
    // alive.
    a.reset();
    EXPECT_EQ(h->lock(), nullptr);
}

// A new object placed where a dead one lived gets a handle of its own; the
// dead object's handle stays dead.
TEST(HandleRegistry, NewObjectAtAnOldAddressGetsANewHandle) {
    // Fixed storage makes sure that the second object gets the address of the first; with
    // make_shared that would be left to the allocator.
    alignas(Thing) static unsigned char storage[sizeof(Thing)];
    auto place = [] {
        // The deleter only runs the destructor, because the storage did not come from new.
        return std::shared_ptr<Thing>(new (storage) Thing{}, [](Thing *t) { t->~Thing(); });
    };
    qzml::HandleRegistry<QzmlMemory> registry;
    QzmlMemory *oldHandle = nullptr, *newHandle = nullptr, *again = nullptr;

    auto first = place();
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(first), &oldHandle), QZML_SUCCESS);
    // The first object must be gone before the second is built in the same bytes.
    first.reset();
    auto second = place();
    ASSERT_EQ(static_cast<void *>(second.get()), static_cast<void *>(storage));
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(second), &newHandle), QZML_SUCCESS);
    ASSERT_EQ(registry.getOrCreate(as<qzml::Memory>(second), &again), QZML_SUCCESS);

    // The address alone would match the old entry, so the registry must also notice that its
    // object has expired.
    EXPECT_NE(newHandle, oldHandle);
    EXPECT_EQ(again, newHandle);
    EXPECT_EQ(newHandle->lock().get(), reinterpret_cast<qzml::Memory *>(storage));
    EXPECT_EQ(oldHandle->lock(), nullptr);  // still readable memory, no object behind it
    // The new entry took the place of the old one in the count, although the old cell can still be
    // read.
    EXPECT_EQ(registry.size(), 1u);
}

TEST(HandleRegistry, ClearingExpiresHandlesOfLiveObjects) {
    qzml::HandleRegistry<QzmlVpu> registry;
    auto a = std::make_shared<Thing>();
    QzmlVpu *before = nullptr, *after = nullptr;
    ASSERT_EQ(registry.getOrCreate(as<qzml::Vpu>(a), &before), QZML_SUCCESS);
    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
    // a still owns the object here, so the null comes from clear() and not from the end of the
    // object.
    EXPECT_EQ(before->lock(), nullptr);
    ASSERT_EQ(registry.getOrCreate(as<qzml::Vpu>(a), &after), QZML_SUCCESS);
    // After clearing, the same object gets a new cell. A handle kept from before is not revived.
    EXPECT_NE(after, before);
    EXPECT_NE(after->lock(), nullptr);
}

TEST(HandleRegistry, ClearHandleRegistriesClearsEveryType) {
    // One object goes into all five registries, which is possible because each handle type has its
    // own.
    auto t = std::make_shared<Thing>();
    QzmlSystem *s = nullptr;
    QzmlDevice *d = nullptr;
    QzmlGpu *g = nullptr;
    QzmlMemory *m = nullptr;
    QzmlVpu *v = nullptr;
    // These registries are shared by the whole process, unlike the local ones above, so the sum of
    // zero at the end also covers entries from elsewhere.
    ASSERT_EQ(qzml::systemHandleRegistry().getOrCreate(as<qzml::System>(t), &s), QZML_SUCCESS);
    ASSERT_EQ(qzml::getOrCreateDeviceHandle(&d, as<qzml::Device>(t)), QZML_SUCCESS);
    ASSERT_EQ(qzml::gpuHandleRegistry().getOrCreate(as<qzml::Gpu>(t), &g), QZML_SUCCESS);
    ASSERT_EQ(qzml::memoryHandleRegistry().getOrCreate(as<qzml::Memory>(t), &m), QZML_SUCCESS);
    ASSERT_EQ(qzml::vpuHandleRegistry().getOrCreate(as<qzml::Vpu>(t), &v), QZML_SUCCESS);
    qzml::clearHandleRegistries();
    // t is still alive, so each null below must come from the clearing.
    EXPECT_EQ(s->lock(), nullptr);
    EXPECT_EQ(d->lock(), nullptr);
    EXPECT_EQ(g->lock(), nullptr);
    EXPECT_EQ(m->lock(), nullptr);
    EXPECT_EQ(v->lock(), nullptr);
    EXPECT_EQ(qzml::systemHandleRegistry().size() + qzml::deviceHandleRegistry().size() +
                  qzml::gpuHandleRegistry().size() + qzml::memoryHandleRegistry().size() +
                  qzml::vpuHandleRegistry().size(),
              0u);
}

}  // namespace
