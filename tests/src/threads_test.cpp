// Library initialisation and shut-down from many threads at once.
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "src/system.h"
#include "tests/src/fake_library_backend.h"

namespace {

using fakebackend::BackendTest;

// Race tests for the shared library object behind the C handles, run on a fake backend with two
// devices. One test makes all threads hold their handles at once so that sharing can be counted,
// one lets them come and go unevenly, and one keeps looking up a dead handle while its slot is
// reused. Workers report only through a slot of their own or through atomics; the checks on what
// they saw run on the main thread after the joins.
constexpr int kThreads = 100;

class LibraryThreads : public BackendTest {
protected:
    // The base set-up has to come first, since `backend` is used right after it. Two devices make
    // `% 2` a valid index in the tests below.
    void SetUp() override {
        BackendTest::SetUp();
        backend->device(qzmp::DEV_TYPE_PHY, 1, "aaaaaaaa-0000-0000-0000-000000000001", "0000:3b:00.0")
            .device(qzmp::DEV_TYPE_PHY, 0, "aaaaaaaa-0000-0000-0000-000000000000", "0000:3a:00.0");
    }
};

// All threads hold a handle at the same time: one library, enumerated once, one
// System handle and one handle per device; all die with the last shut-down.
TEST_F(LibraryThreads, HundredThreadsShareOneLibrary) {
    // One slot per thread, written by that thread alone and read after its join, so no lock is
    // needed. Both codes start as an error, so a skipped call cannot pass for a success.
    struct Seen {
        QzmlLibrary *handle = nullptr;
        qzml::Library *library = nullptr;
        QzmlSystem *system = nullptr;
        QzmlDevice *device = nullptr;
        QzmlReturn init = QZML_ERROR_UNKNOWN, shut = QZML_ERROR_UNKNOWN;
    };
    std::vector<Seen> seen(kThreads);
    // `start` lets the threads go together. `allHeld` keeps each from shutting down until all 100
    // have their handles; without it an early thread could give up the last handle, and a later
    // init would build a second library and break the counts of 1 below.
    std::latch start(kThreads), allHeld(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            Seen &s = seen[i];
            start.arrive_and_wait();
            s.init = qzmlLibraryInit(&s.handle);
            s.library = qzml::resolveLibrary(s.handle).get();
            qzmlLibraryInitSystem(s.handle, &s.system);
            qzmlLibraryInitDeviceByIndex(s.handle, static_cast<unsigned>(i % 2), &s.device);
            allHeld.arrive_and_wait();
            s.shut = qzmlLibraryShutDown(s.handle);
        });
    }
    for (auto &t : threads) t.join();

    std::set<QzmlLibrary *> handles;
    std::set<qzml::Library *> libraries;
    std::set<QzmlSystem *> systems;
    std::set<QzmlDevice *> devices[2];
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i].init, QZML_SUCCESS);
        EXPECT_EQ(seen[i].shut, QZML_SUCCESS);
        handles.insert(seen[i].handle);
        libraries.insert(seen[i].library);
        systems.insert(seen[i].system);
        devices[i % 2].insert(seen[i].device);
    }
    // Each init hands out a library handle of its own, while system and device handles are shared
    // by all who ask for the same object.
    EXPECT_EQ(handles.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(libraries.size(), 1u);
    EXPECT_EQ(systems.size(), 1u);
    EXPECT_EQ(devices[0].size(), 1u);
    EXPECT_EQ(devices[1].size(), 1u);
    EXPECT_NE(*devices[0].begin(), *devices[1].begin());
    EXPECT_EQ(backendsMade.load(), 1);
    EXPECT_EQ(backend->listCalls.load(), 1);

    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
    char buf[8];
    // The old handle values may still be passed in after the last shut-down: they are refused with
    // a code, not followed.
    EXPECT_EQ(qzmlSystemGetDriverVersion(*systems.begin(), buf, sizeof buf), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::resolve(*devices[0].begin()), nullptr);
}

// Threads come and go on their own: the library is created and destroyed many
// times over; handles are looked up while others shut down.
TEST_F(LibraryThreads, InitAndShutDownInterleaved) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int round = 0; round < 10; ++round) {
                QzmlLibrary *lib = nullptr;
                if (qzmlLibraryInit(&lib) != QZML_SUCCESS) {
                    ++failures;
                    continue;
                }
                unsigned count = 0;
                QzmlSystem *system = nullptr;
                QzmlDevice *device = nullptr;
                char version[8];
                if (qzmlLibraryCountDevice(lib, &count) != QZML_SUCCESS || count != 2) ++failures;
                if (qzmlLibraryInitSystem(lib, &system) != QZML_SUCCESS) ++failures;
                // A thread switches device from round to round: thread 3 asks for 1, 0, 1 and so
                // on.
                if (qzmlLibraryInitDeviceByIndex(lib, static_cast<unsigned>((i + round) % 2), &device) != QZML_SUCCESS)
                    ++failures;
                if (qzmlLibraryGetVersion(lib, version, sizeof version) != QZML_SUCCESS) ++failures;
                if (qzml::resolve(system) == nullptr || qzml::resolve(device) == nullptr) ++failures;  // held by `lib`
                if (qzmlLibraryShutDown(lib) != QZML_SUCCESS) ++failures;
                // A second shut-down of the same handle must be refused even while other threads
                // are taking new ones, or it could end a library somebody else still holds.
                if (qzmlLibraryShutDown(lib) != QZML_ERROR_INVALID_ARGUMENT) ++failures;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
}

// A handle from before a shut-down, used while other threads initialise and
// shut down over and over, so that its slot is freed and taken again under
// it: it never resolves, neither to its old device nor to a new one.
TEST_F(LibraryThreads, StaleHandleRacingWithSlotReuseNeverResolves) {
    QzmlLibrary *lib = nullptr;
    QzmlDevice *stale = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 0, &stale), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);

    std::atomic<bool> done{false};
    std::atomic<int> reached{0}, wrongCode{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto r = qzml::resolve(stale);
                if (r) ++reached;
                if (r.code != QZML_ERROR_UNKNOWN) ++wrongCode;
            }
        });
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> cyclers;
    for (int i = 0; i < 2; ++i) {
        cyclers.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                QzmlLibrary *own = nullptr;
                QzmlDevice *device = nullptr;
                if (qzmlLibraryInit(&own) != QZML_SUCCESS) {
                    ++failures;
                    continue;
                }
                // The slot may be the same as before, but the handle value must not be: a new
                // handle equal to `stale` counts as a failure. The comparison is reached only when
                // the call succeeded.
                if (qzmlLibraryInitDeviceByIndex(own, static_cast<unsigned>((i + round) % 2), &device) !=
                        QZML_SUCCESS ||
                    device == stale)
                    ++failures;
                if (qzmlLibraryShutDown(own) != QZML_SUCCESS) ++failures;
            }
        });
    }
    for (auto &t : cyclers) t.join();
    // The flag is raised after the cyclers are joined, so the readers overlap every round. Joining
    // the readers before raising it would wait forever.
    done.store(true);
    for (auto &t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(reached.load(), 0);
    EXPECT_EQ(wrongCode.load(), 0);
}

}  // namespace
