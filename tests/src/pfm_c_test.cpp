// The performance-monitoring functions of the C interface on a simulated node
// of a wb2, a jd1 and a lorm GPU, with scripted engines behind the monitors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/handles.h"
#include "src/perf_monitor.h"
#include "src/pfm_sample.h"
#include "tests/src/scripted_engine.h"
#include "tests/support/log_capture.h"

namespace {

using pfmtest::Script;

// Drives the C monitoring calls against real library objects whose engines are replaced by
// scripts, so a test decides what a cell reads and can check which engine calls came through. The
// constructor puts in the engine factory and the simulated node before SetUp opens the library,
// because both must be there when devices and monitors are made. Each script is shared by the
// fixture and the engine built on it: a test changes it to steer the next sampling and reads its
// recorded calls afterwards, even once the engine is gone. Tests that close the library themselves
// must reset or reopen `library` for TearDown.
class PfmFunctions : public ::testing::Test {
protected:
    PfmFunctions() {
        for (unsigned i = 0; i < 3; ++i) scripts[i] = std::make_shared<Script>();
        scripts[0]->arch = 3;
        // Counter 110 is the one the tests read back. It sits in the cell that sampled() fills,
        // and the tests that sample it start group 1.
        scripts[0]->places[110] = {{0, 1, 1}};
        scripts[0]->places[33] = {{0, 2, 0}};
        scripts[1]->arch = 4;
        // The factory captures `this`, so it must not outlive the fixture. The one it replaces is
        // kept for the destructor to put back.
        previous = qzml::setPfmEngineFactory([this](uint32_t gpuIndex) -> std::unique_ptr<qzml::PfmEngine> {
            // An index above 2 is counted in the last slot instead of running past the array:
            // index 7 would add to made[3].
            ++made[std::min<uint32_t>(gpuIndex, 3)];
            auto it = scripts.find(gpuIndex);
            auto script = it != scripts.end() ? it->second : std::make_shared<Script>();
            // The engine shares the script rather than owning a copy, so values set after the
            // monitor was made still reach it.
            return std::make_unique<pfmtest::ScriptedEngine>(script);
        });

        node.disableVpu("1\n");
        const char *addrs[] = {"0000:3b:00.0", "0000:5e:00.0", "0000:86:00.0"};
        const unsigned families[] = {3, 4, 1};
        const uint8_t buses[] = {0x3b, 0x5e, 0x86};
        for (unsigned i = 0; i < 3; ++i) {
            node.gpu({.addr = addrs[i], .family = families[i], .misc = {i}});
            const uint64_t sbdf = qzmp::makeSbdf(0, buses[i], 0, 0);
            // The seed differs per GPU so that their descriptions do: 0x10, 0x40 and 0x70 for i =
            // 0, 1 and 2.
            kernel->gpu(i).offer(8, 1, 2).handle(
                8, 2, qzsim::description({.node = i, .sbdf = sbdf, .uuidSeed = static_cast<uint8_t>(0x10 + 0x30 * i)}));
        }
        node.install(kernel);
    }
    ~PfmFunctions() override { qzml::setPfmEngineFactory(previous); }

    void SetUp() override {
        // The library is opened here and not in the constructor because the ASSERT macros return
        // from the function, which a constructor does not allow.
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &devices[i]), QZML_SUCCESS);
    }
    void TearDown() override {
        // Null means that the test has already closed the library, which must not be closed a
        // second time.
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // One sample of `device` whose cell of wrapper 0 instance 1 reads `value`
    // over `cycles` cycles.
    QzmlPfmSample *sampled(unsigned device, uint32_t value, uint32_t cycles) {
        // The entry is replaced, not added to, while the monitor keeps a running total. Values of
        // 100 and then 300 therefore give samples that hold 100 and 400.
        scripts[device]->parsed[{0, 0, 1}] = {{cycles, {{110, value}}}};
        QzmlPfmSample *sample = nullptr;
        EXPECT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
        EXPECT_EQ(qzmlPfmSampleGet(devices[device], sample), QZML_SUCCESS);
        return sample;
    }

    // The engines made, by GPU index (3: any other).
    std::vector<int> madeSoFar() const { return {made[0].load(), made[1].load(), made[2].load(), made[3].load()}; }

    std::map<uint32_t, std::shared_ptr<Script>> scripts;
    // Atomic because the factory can run on whichever thread makes a device's first monitor call.
    std::atomic<int> made[4] = {};
    qzml::PfmEngineFactory previous;
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node{qzsim::Node::Loaded, false};
    QzmlLibrary *library = nullptr;
    QzmlDevice *devices[3] = {};
};

TEST_F(PfmFunctions, OnlyPhysicalGpusOfLaterFamiliesAreMonitored) {
    const unsigned want[] = {1, 1, 0};
    for (unsigned i = 0; i < 3; ++i) {
        // 7 is neither of the two answers, so a call that reported success without writing the
        // result would be noticed.
        unsigned supported = 7;
        EXPECT_EQ(qzmlPfmQueryDeviceSupport(devices[i], &supported), QZML_SUCCESS);
        EXPECT_EQ(supported, want[i]) << i;
    }
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStartPfm(devices[2], 0), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceStopPfm(devices[2]), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlPfmSampleGet(devices[2], sample), QZML_ERROR_NOT_SUPPORTED);
    // The refusals come before the engine is reached, so the script of the third GPU records
    // nothing.
    EXPECT_TRUE(scripts[2]->calls.empty());
}

// A start-up makes no monitor: each device makes its own at its first monitor
// call, with the engine factory installed then, and keeps it until it goes.
TEST_F(PfmFunctions, AMonitorIsMadeAtItsDevicesFirstMonitorCallAndKept) {
    using Made = std::vector<int>;
    EXPECT_EQ(madeSoFar(), (Made{0, 0, 0, 0}));
    unsigned supported = 7;
    EXPECT_EQ(qzmlPfmQueryDeviceSupport(devices[0], &supported), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStartPfm(devices[2], 0), QZML_ERROR_NOT_SUPPORTED);
    // Neither a support query nor a start refused for the GPU's family counts as a first monitor
    // call: the engine is not made for them.
    EXPECT_EQ(madeSoFar(), (Made{0, 0, 0, 0}));

    // A factory installed after the start-up makes the monitors made from then on.
    int later = 0;
    // The setter returns the factory it replaces, so installing null for a moment is how the test
    // gets hold of the fixture's own. No monitor call may come between this and the next line.
    qzml::PfmEngineFactory installed = qzml::setPfmEngineFactory(nullptr);
    qzml::setPfmEngineFactory([&](uint32_t gpuIndex) {
        ++later;
        // The wrapper passes the call on, so one engine made here raises both `later` and made[0].
        return installed(gpuIndex);
    });
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
    EXPECT_EQ(later, 1);
    // The wrapper refers to locals of this test, so it is taken out as soon as it has served. The
    // monitor already made keeps its engine.
    qzml::setPfmEngineFactory(installed);
    EXPECT_EQ(madeSoFar(), (Made{1, 0, 0, 0}));
    // A stop with no start before it still succeeds and goes through to the engine.
    EXPECT_EQ(scripts[0]->calls, (std::vector<std::string>{"stopPfm", "clearPfmConfig"}));

    // The same monitor from then on: started, sampled and stopped.
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    QzmlPfmSample *sample = sampled(0, 10, 100);
    EXPECT_EQ(qzml::resolve(sample)->counters->at(110).value, 10u);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
    EXPECT_EQ(madeSoFar(), (Made{1, 0, 0, 0}));

    // A new library's device makes a monitor of its own, again at its first call.
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    // The old device pointers went with the old library, so this one is fetched again. devices[1]
    // and devices[2] are stale from here on and must not be used.
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &devices[0]), QZML_SUCCESS);
    EXPECT_EQ(madeSoFar(), (Made{1, 0, 0, 0}));
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    EXPECT_EQ(madeSoFar(), (Made{2, 0, 0, 0}));
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
}

// First calls that race make one monitor, which every one of them uses.
TEST_F(PfmFunctions, FirstMonitorCallsFromManyThreadsMakeOneMonitor) {
    constexpr int kThreads = 8;
    // Holds each thread until all eight have arrived, so that their first calls overlap as closely
    // as possible.
    std::latch start(kThreads);
    // Starting from an error code makes a thread that never stored its result show up as a
    // failure.
    std::vector<QzmlReturn> codes(kThreads, QZML_ERROR_UNKNOWN);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own element, so the vector needs no lock.
            codes[i] = qzmlDeviceStartPfm(devices[0], 1);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(codes, std::vector<QzmlReturn>(kThreads, QZML_SUCCESS));
    EXPECT_EQ(madeSoFar(), (std::vector<int>{1, 0, 0, 0}));
    // Eight starts succeed but the engine is started once: a start for the group already running
    // has nothing more to do.
    EXPECT_EQ(std::count(scripts[0]->calls.begin(), scripts[0]->calls.end(), "startPfm"), 1);
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
}

TEST_F(PfmFunctions, StartTwoSamplesMetricsAndStop) {
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    // Repeating the running group is accepted, while asking for the other group is refused until a
    // stop.
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 0), QZML_ERROR_IN_USE);

    QzmlPfmSample *first = sampled(0, 100, 1000);
    QzmlPfmSample *second = sampled(0, 300, 1000);
    EXPECT_EQ(qzml::resolve(first)->deviceId, 0u);
    EXPECT_EQ(qzml::resolve(second)->counters->at(110).value, 400u);

    QzmlPfmMetrics request;
    std::memset(&request, 0, sizeof request);
    request.count = 3;
    request.sample1 = first;
    request.sample2 = second;
    const uint32_t ids[] = {3, 4, 5};
    for (unsigned i = 0; i < 3; ++i) request.entries[i].id = ids[i];
    request.entries[3].id = 3;  // past the count: untouched
    {
        qztest::LogCapture log(qzsdk::LOG_ERROR);
        // The call as a whole succeeds even though two entries fail; each entry carries its own
        // status.
        EXPECT_EQ(qzmlPfmMetricsGet(&request), QZML_SUCCESS);
        EXPECT_EQ(log.take(), (std::vector<std::string>{"E getPfmMetrics >> no function match metrics id 4 "}));
    }
    EXPECT_EQ(request.entries[0].status, QZML_SUCCESS);
    // The samples hold totals of 100 and 400 over 1000 and 2000 cycles, so the counter grew by 300
    // in 1000 cycles on one cell: 30000 / 48000 = 0.625.
    EXPECT_DOUBLE_EQ(request.entries[0].value, (300.0 * 100) / (1000.0 * 1 * 48));
    EXPECT_EQ(request.entries[1].status, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(request.entries[2].status, QZML_ERROR_INVALID_ARGUMENT);  // group 0 is not sampled
    EXPECT_EQ(request.entries[3].status, 0u);
    EXPECT_EQ(request.entries[3].value, 0.0);

    // The later sample first gives the same value; all 98 entries are computed.
    request.sample1 = second;
    request.sample2 = first;
    request.count = QZML_PFM_METRICS_MAX;
    // The status starts at 77 because success is 0: a zeroed entry that was skipped would look the
    // same as one computed.
    for (auto &e : request.entries) e = QzmlPfmMetric{3, 77, 0.0, {}};
    EXPECT_EQ(qzmlPfmMetricsGet(&request), QZML_SUCCESS);
    for (const auto &e : request.entries) {
        EXPECT_EQ(e.status, QZML_SUCCESS);
        EXPECT_DOUBLE_EQ(e.value, (300.0 * 100) / (1000.0 * 1 * 48));
    }

    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_SUCCESS);
    EXPECT_EQ(scripts[0]->calls.back(), "clearPfmConfig");
    // Starts are not counted: the single stop ended both, so group 0, refused as in use above, can
    // now run.
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 0), QZML_SUCCESS);
}

TEST_F(PfmFunctions, ArgumentChecks) {
    QzmlPfmSample *sample = nullptr;
    unsigned supported = 0;
    EXPECT_EQ(qzmlDeviceStartPfm(nullptr, 0), QZML_ERROR_INVALID_ARGUMENT);
    // Groups 0 and 1 are the ones accepted in these tests; 2 is the first value past them.
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 2), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceStopPfm(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmQueryDeviceSupport(nullptr, &supported), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmQueryDeviceSupport(devices[0], nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmSampleAlloc(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmSampleFree(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmSampleGet(devices[0], nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmMetricsGet(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(scripts[0]->calls.empty());

    // A variable that holds a sample keeps it; a sample is freed once.
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    ASSERT_NE(sample, nullptr);
    QzmlPfmSample *kept = sample;
    // Since a variable that is not null is left as it is, a sample pointer has to be set to null
    // before its first allocation.
    EXPECT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    EXPECT_EQ(sample, kept);
    EXPECT_EQ(qzmlPfmSampleGet(nullptr, sample), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    // The free takes the pointer by value, so `sample` still holds the old value here and in the
    // sampling below. Both calls must recognise it as no longer allocated.
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_ERROR_INVALID_ARGUMENT);

    qztest::LogCapture log(qzsdk::LOG_ERROR);
    EXPECT_EQ(qzmlPfmSampleGet(devices[0], sample), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"E qzmlPfmSampleGet >> pfmSample has not been alloc "}));
}

TEST_F(PfmFunctions, MetricRequestChecksInOrder) {
    ASSERT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    QzmlPfmSample *a = sampled(0, 10, 100);
    QzmlPfmSample *b = sampled(0, 20, 100);
    QzmlPfmSample *blank = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&blank), QZML_SUCCESS);
    QzmlPfmSample *other = nullptr;  // a filled sample of another device id
    ASSERT_EQ(qzmlPfmSampleAlloc(&other), QZML_SUCCESS);
    // The record is filled in by hand to pass for a sample taken on the second GPU, without
    // running a monitor there.
    qzml::resolve(other)->valid = true;
    qzml::resolve(other)->deviceId = 1;
    QzmlPfmSample *stray = nullptr;  // of an internal id that no device has
    ASSERT_EQ(qzmlPfmSampleAlloc(&stray), QZML_SUCCESS);
    *qzml::resolve(stray) = *qzml::resolve(a);
    QzmlPfmSample *stray2 = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&stray2), QZML_SUCCESS);
    *qzml::resolve(stray2) = *qzml::resolve(b);
    // Both strays get the same id, so they pass the check for two different devices and the
    // request gets as far as looking the device up.
    qzml::resolve(stray)->deviceId = qzml::resolve(stray2)->deviceId = 9;
    // Freed after every other sample was allocated, so that no sample of this
    // test can be handed its address again.
    QzmlPfmSample *freed = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&freed), QZML_SUCCESS);
    ASSERT_EQ(qzmlPfmSampleFree(freed), QZML_SUCCESS);

    // One request and its expected outcome. An empty `log` means that the request must be answered
    // without an error line.
    struct Case {
        const char *name;
        QzmlPfmSample *s1, *s2;
        uint32_t count;
        QzmlReturn code;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"same sample", a, a, 1, QZML_ERROR_INVALID_ARGUMENT, {"E qzmlPfmMetricsGet >> sample1 equal to sample2 "}},
        {"freed sample", a, freed, 1, QZML_ERROR_INVALID_ARGUMENT, {"E qzmlPfmMetricsGet >> pfm sample invalid "}},
        {"never filled", blank, b, 1, QZML_ERROR_INVALID_ARGUMENT, {"E qzmlPfmMetricsGet >> pfm sample invalid "}},
        {"two devices", a, other, 1, QZML_ERROR_INVALID_ARGUMENT, {}},
        {"count 99", a, b, 99, QZML_ERROR_INSUFFICIENT_SIZE, {}},
        {"count 0", a, b, 0, QZML_ERROR_INVALID_ARGUMENT, {}},
        {"no such device",
         stray,
         stray2,
         1,
         QZML_ERROR_UNKNOWN,
         {"E qzmlPfmMetricsGet >> get device id 9 handle failed "}},
        {"computed", a, b, 1, QZML_SUCCESS, {}},
    };
    for (const Case &c : cases) {
        QzmlPfmMetrics request;
        std::memset(&request, 0, sizeof request);
        // The marks 77 and -1.0 are values that a computed entry would not keep, so an entry
        // touched by a refused request can be told apart.
        for (auto &e : request.entries) e = QzmlPfmMetric{3, 77, -1.0, {}};
        request.count = c.count;
        request.sample1 = c.s1;
        request.sample2 = c.s2;
        qztest::LogCapture log(qzsdk::LOG_ERROR);
        EXPECT_EQ(qzmlPfmMetricsGet(&request), c.code) << c.name;
        EXPECT_EQ(log.take(), c.log) << c.name;
        // A refused request leaves its entries as they were; only the computed case overwrites the
        // 77 with 0.
        EXPECT_EQ(request.entries[0].status, c.code == QZML_SUCCESS ? 0u : 77u) << c.name;
    }
}

TEST_F(PfmFunctions, ShutDownStopsARunningMonitorAndFreesTheSamples) {
    ASSERT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    QzmlPfmSample *sample = sampled(0, 10, 100);
    ASSERT_NE(sample, nullptr);
    // Drops the calls made by the start and the sampling, so that what is recorded from here on
    // comes from the shutdown alone.
    scripts[0]->calls.clear();
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    EXPECT_EQ(scripts[0]->calls, (std::vector<std::string>{"stopPfm", "clearPfmConfig"}));
    // `sample` is not null, which would mean success while the library is open. The missing
    // library is noticed first.
    EXPECT_EQ(qzmlPfmSampleAlloc(&sample), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlPfmSampleGet(devices[0], sample), QZML_ERROR_UNKNOWN);
    QzmlPfmMetrics request{};
    // The request has no samples and a count of 0, yet the answer is not an invalid argument: here
    // too the library is checked before the arguments.
    EXPECT_EQ(qzmlPfmMetricsGet(&request), QZML_ERROR_UNKNOWN);
    // The devices went with the library.
    unsigned supported = 7;
    EXPECT_EQ(qzmlPfmQueryDeviceSupport(devices[0], &supported), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(supported, 7u);
    EXPECT_EQ(qzmlDeviceStartPfm(devices[0], 0), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlDeviceStopPfm(devices[0]), QZML_ERROR_UNKNOWN);
}

TEST_F(PfmFunctions, SamplesOfOneDeviceFromTwoThreadsEachSeeTheirOwnTotal) {
    ASSERT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    // Every sampling adds 5 to the device's total, whichever thread asks for it.
    scripts[0]->parsed[{0, 0, 1}] = {{1000, {{110, 5}}}};
    constexpr int kRounds = 20;
    std::vector<uint64_t> seen[2];
    auto sampler = [this](std::vector<uint64_t> *out) {
        QzmlPfmSample *sample = nullptr;
        // A thread that gives up early leaves its list short, which the comparison at the end
        // reports.
        if (qzmlPfmSampleAlloc(&sample) != QZML_SUCCESS) return;
        for (int i = 0; i < kRounds; ++i) {
            if (qzmlPfmSampleGet(devices[0], sample) != QZML_SUCCESS) return;
            out->push_back(qzml::resolve(sample)->counters->at(110).value);
        }
    };
    std::thread a(sampler, &seen[0]), b(sampler, &seen[1]);
    a.join();
    b.join();
    std::vector<uint64_t> all = seen[0];
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> want;
    // The 2 * 20 = 40 samplings must yield 5, 10, ... 200, each exactly once. A lost update or a
    // total read halfway through another thread's sampling would repeat or skip a value.
    for (int i = 1; i <= 2 * kRounds; ++i) want.push_back(5u * i);
    EXPECT_EQ(all, want);
}

TEST_F(PfmFunctions, ASampleFreedWhileItIsBeingTakenStaysUntilTheSamplingEnds) {
    ASSERT_EQ(qzmlDeviceStartPfm(devices[0], 1), QZML_SUCCESS);
    scripts[0]->parsed[{0, 0, 1}] = {{1000, {{110, 5}}}};
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    QzmlReturn freed = QZML_ERROR_UNKNOWN;
    // The hook runs in the middle of the sampling below. It refers to locals of this test, so no
    // sampling may follow once the test body has ended.
    scripts[0]->onDump = [&] {
        // Only the first dump frees the sample; a second free would be refused and overwrite the
        // result being checked.
        if (freed == QZML_ERROR_UNKNOWN) freed = qzmlPfmSampleFree(sample);
    };
    EXPECT_EQ(qzmlPfmSampleGet(devices[0], sample), QZML_SUCCESS);
    EXPECT_EQ(freed, QZML_SUCCESS);
    // Once the sampling has returned, the value no longer names a sample, so the free made inside
    // the hook was the one that counted.
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_ERROR_INVALID_ARGUMENT);
}

}  // namespace
