// Performance monitoring end to end: the C functions on simulated wb2 and jd1
// GPUs, through the engine, into the fake user-mode driver library and its fake
// firmware, and back as samples and a metric.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/host.h"
#include "sim/description.h"
#include "sim/drm/sim_drm_control.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/handles.h"
#include "src/perf_monitor.h"
#include "src/pfm_sample.h"
#include "tests/src/forwarding_pfm_engine.h"
#include "tests/support/log_capture.h"

namespace {

#define PFM_STR2(x) #x
#define PFM_STR(x) PFM_STR2(x)

// A 512-byte sample whose word `word` starts the counter (its other bit-slice
// words stay 0); the last word holds the cycles.
constexpr uint32_t kStride = 512;

std::vector<unsigned char> sampleOf(uint32_t word, uint32_t value, uint32_t cycles) {
    std::vector<unsigned char> s(kStride, 0);
    std::memcpy(&s[word * 4], &value, 4);
    std::memcpy(&s[kStride - 4], &cycles, 4);
    return s;
}

// The library's engine, but a sample's pass over the cells made of its calls one cell at
// a time (the engine interface's own pass) instead of the engine's pass.
class CellByCell final : public pfmtest::ForwardingEngine {
public:
    using ForwardingEngine::ForwardingEngine;

    CellStop sampleCells(CellSample &sample, size_t from, const Pauses &pauses) override {
        return PfmEngine::sampleCells(sample, from, pauses);
    }
};

class PfmEndToEnd : public ::testing::Test {
protected:
    PfmEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        kernel->gpu(0).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
        kernel->gpu(1).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x40}));
        node.install(kernel);

        // The engine finds the GPUs in the node's /dev/dri, as the library sees it.  It
        // numbers them by render node, the driver by misc node: the same order here.
        node.file("/dev/dri/renderD128", "bus=pci vendor=" PFM_STR(QZ_PCI_VENDOR_ID) " chip=0x301 cores=1 mpx=0xf\n");
        node.file("/dev/dri/renderD129", "bus=pci vendor=" PFM_STR(QZ_PCI_VENDOR_ID) " chip=0x401 cores=1 mpx=0xf\n");
        simDrm().reset();
    }
    void SetUp() override {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 1, &jd1), QZML_SUCCESS);
    }
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }
    // Every instance the firmware samples gets one sample of `value`.
    void pushAll(uint32_t word, uint32_t value, uint32_t cycles) {
        for (int i = 0; i < simDrm().instanceCount(); ++i)
            ASSERT_EQ(simDrm().pushSample(i, sampleOf(word, value, cycles).data(), kStride), 0) << i;
    }
    std::vector<uint32_t> jobActions() {
        std::vector<uint32_t> actions;
        for (int i = 0; i < simDrm().jobCount(); ++i) {
            SimDrmJob job{};
            EXPECT_EQ(simDrm().job(i, &job), 0);
            actions.push_back(job.action);
        }
        return actions;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node{qzsim::Node::Loaded, false};
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;  // the wb2 GPU
    QzmlDevice *jd1 = nullptr;
};

TEST_F(PfmEndToEnd, StartTwoSamplesMetricAndStop) {
    // One cell as the firmware was told to sample it: driver wrapper, driver
    // instance, group word, stride in 128-byte units.
    using Place = std::array<uint32_t, 4>;
    struct Case {
        const char *chip;
        QzmlDevice *device;
        uint32_t group;
        uint32_t word;    // of the group's counter in the sample
        uint32_t metric;  // the group's metric; the other one is refused
        uint32_t other;
        double value;  // of the metric
        std::vector<Place> places;
    };
    // Each case: 8 cells gain 1200 each over two samples of 2000 cycles, so
    // the counter grows by 9600 over 4000 cycles with n = 8 cells.
    //  wb2 group 1: counter 110 at word 22 in wrappers 0-3, instances 5 and 6;
    //    metric 3 = 9600 * 100 / (4000 * 8 * 48) = 0.625.
    //  jd1 group 0: counter 2010 at word 96 in wrappers 0-3, instances 11 and
    //    12 (the smex, driver instances 5 and 6) of block group 0;
    //    metric 5 = 9600 * 100 / (4000 * 8) = 30.
    //  jd1 group 1: counter 1797 at words 41-45 in block group 2 of the first
    //    mpe of each mp (instances 3 and 7, driver instances 3 and 4, mpe 0 in
    //    the group word); metric 3 = 9600 * 100 / (4000 * 8 * 24) = 1.25.
    auto places = [](std::initializer_list<uint32_t> instances, uint32_t groupWord, uint32_t strideUnits) {
        std::vector<Place> out;
        for (uint32_t w = 0; w < 4; ++w)
            for (uint32_t i : instances) out.push_back({w, i, groupWord, strideUnits});
        return out;
    };
    const Case cases[] = {
        {"wb2", device, 1, 22, QZML_PFM_METRIC_WAVE_OCCUPANCY, QZML_PFM_METRIC_ALU_ACTIVE, 0.625, places({5, 6}, 0, 0)},
        {"jd1", jd1, 0, 96, QZML_PFM_METRIC_ALU_ACTIVE, QZML_PFM_METRIC_WAVE_OCCUPANCY, 30.0, places({5, 6}, 0, 4)},
        {"jd1", jd1, 1, 41, QZML_PFM_METRIC_WAVE_OCCUPANCY, QZML_PFM_METRIC_ALU_ACTIVE, 1.25, places({3, 4}, 2, 4)},
    };
    for (const Case &c : cases) {
        simDrm().reset();
        unsigned supported = 0;
        ASSERT_EQ(qzmlPfmQueryDeviceSupport(c.device, &supported), QZML_SUCCESS);
        ASSERT_EQ(supported, 1u);
        ASSERT_EQ(qzmlDeviceStartPfm(c.device, c.group), QZML_SUCCESS) << c.chip;
        EXPECT_EQ(jobActions(), (std::vector<uint32_t>{1})) << c.chip;
        ASSERT_EQ(simDrm().instanceCount(), 8) << c.chip;
        std::vector<Place> told;
        for (int i = 0; i < 8; ++i) {
            SimDrmInstance in{};
            ASSERT_EQ(simDrm().instance(i, &in), 0);
            EXPECT_EQ(in.mss, 0u);
            EXPECT_EQ(in.core, 0u);
            EXPECT_EQ(in.bufferBytes, 1048576u) << c.chip << i;
            told.push_back({in.driverWrapper, in.driverInstance, in.groupWord, in.strideUnits});
        }
        EXPECT_EQ(told, c.places) << c.chip << " group " << c.group;

        QzmlPfmSample *first = nullptr, *second = nullptr;
        ASSERT_EQ(qzmlPfmSampleAlloc(&first), QZML_SUCCESS);
        ASSERT_EQ(qzmlPfmSampleAlloc(&second), QZML_SUCCESS);
        pushAll(c.word, 100, 2000);
        ASSERT_EQ(qzmlPfmSampleGet(c.device, first), QZML_SUCCESS) << c.chip;
        pushAll(c.word, 700, 2000);
        pushAll(c.word, 500, 2000);
        ASSERT_EQ(qzmlPfmSampleGet(c.device, second), QZML_SUCCESS) << c.chip;

        QzmlPfmMetrics request;
        std::memset(&request, 0, sizeof request);
        request.count = 2;
        request.sample1 = second;  // the later one first: the order does not matter
        request.sample2 = first;
        request.entries[0].id = c.metric;
        request.entries[1].id = c.other;
        ASSERT_EQ(qzmlPfmMetricsGet(&request), QZML_SUCCESS) << c.chip;
        EXPECT_EQ(request.entries[0].status, QZML_SUCCESS) << c.chip;
        EXPECT_DOUBLE_EQ(request.entries[0].value, c.value) << c.chip << " group " << c.group;
        EXPECT_EQ(request.entries[1].status, QZML_ERROR_INVALID_ARGUMENT) << c.chip;

        ASSERT_EQ(qzmlDeviceStopPfm(c.device), QZML_SUCCESS);
        EXPECT_EQ(jobActions(), (std::vector<uint32_t>{1, 2})) << c.chip;
        EXPECT_EQ(qzmlPfmSampleFree(first), QZML_SUCCESS);
        EXPECT_EQ(qzmlPfmSampleFree(second), QZML_SUCCESS);
    }
}

TEST_F(PfmEndToEnd, TheTwoUnknownErrorsOfASampleAndWhatEndsEach) {
    // Before any start and after a stop the monitor has no cell to read; after an overrun
    // every sample fails until a stop and a start.  Neither failure touches the sample.
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    const auto held = qzml::resolve(sample);  // the record behind the value
    const qzml::PfmSample &got = *held;
    const std::vector<std::string> notRunning = {"E getDataFromController >> dump instance result is empty ",
                                                 "E getPfmSample >> error code is 999 "};
    const std::vector<std::string> overran = {"E getDataFromController >> dump buffer full ",
                                              "E getPfmSample >> error code is 999 "};
    auto errors = [](qztest::LogCapture &log) {
        std::vector<std::string> lines;
        for (const std::string &line : log.take())
            if (line[0] == 'E') lines.push_back(line);
        return lines;
    };
    {
        qztest::LogCapture log;
        EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_ERROR_UNKNOWN);
        EXPECT_EQ(errors(log), notRunning);
        EXPECT_FALSE(got.valid);
    }
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    pushAll(22, 100, 2000);
    ASSERT_EQ(qzmlPfmSampleGet(device, sample), QZML_SUCCESS);
    const uint64_t cycles = got.cycles;
    {
        qztest::LogCapture log;
        ASSERT_EQ(simDrm().setRingHeader(2, 0x80000000u | 5000u), 0);
        EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_ERROR_UNKNOWN);
        pushAll(22, 100, 2000);
        EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_ERROR_UNKNOWN);
        std::vector<std::string> twice = overran;
        twice.insert(twice.end(), overran.begin(), overran.end());
        EXPECT_EQ(errors(log), twice);
        EXPECT_EQ(got.cycles, cycles);
    }
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    {
        qztest::LogCapture log;
        EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_ERROR_UNKNOWN);
        EXPECT_EQ(errors(log), notRunning);
    }
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    pushAll(22, 100, 2000);
    EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_SUCCESS);
    EXPECT_GT(got.cycles, cycles);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
}

TEST_F(PfmEndToEnd, ARefusedStartLeavesNoMemoryBehindAndTheNextStartWorks) {
    simDrm().setStartAnswer(1);
    EXPECT_EQ(qzmlDeviceStartPfm(device, 0), QZML_ERROR_UNKNOWN);
    const long afterRefusal = simDrm().count("bo");
    simDrm().setStartAnswer(0);
    ASSERT_EQ(qzmlDeviceStartPfm(device, 0), QZML_SUCCESS);
    EXPECT_EQ(simDrm().instanceCount(), 8);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    // The refused start released what it had taken, as a stop does.
    EXPECT_EQ(simDrm().count("bo"), afterRefusal);

    // Nothing sampled: every cell stays empty through its five reads.
    ASSERT_EQ(qzmlDeviceStartPfm(device, 0), QZML_SUCCESS);
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_ERROR_UNKNOWN);
    EXPECT_FALSE(qzml::resolve(sample)->valid);
}

TEST_F(PfmEndToEnd, AStartWhoseCommandWasNotSeenToFinishLeavesNoFirmwareRunning) {
    // The start went out and the firmware took it, but its completion was not seen: the
    // failed start stops the firmware again before its memory goes.
    const long before = simDrm().count("bo");
    simDrm().failOnce("qzgpu_semaphore_wait", -62, 0);
    {
        qztest::LogCapture log;
        EXPECT_EQ(qzmlDeviceStartPfm(device, 0), QZML_ERROR_UNKNOWN);
        EXPECT_EQ(log.take('E'), std::vector<std::string>{"E startPfm >> start pfm failed. "});
    }
    EXPECT_EQ(simDrm().count("running"), 0);
    EXPECT_EQ(jobActions(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(simDrm().count("bo"), before);

    ASSERT_EQ(qzmlDeviceStartPfm(device, 0), QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("running"), 1);
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    pushAll(22, 100, 2000);
    EXPECT_EQ(qzmlPfmSampleGet(device, sample), QZML_SUCCESS);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("running"), 0);
}

TEST_F(PfmEndToEnd, ADumpShorterThanTheOneBeforeIsParsedAlone) {
    // The second sample's one sample per cell is dumped over the first sample's three:
    // only what the second dump wrote counts.
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    const auto held = qzml::resolve(sample);  // the record behind the value
    const qzml::PfmSample &got = *held;
    for (uint32_t value : {100u, 200u, 300u}) pushAll(22, value, 2000);
    ASSERT_EQ(qzmlPfmSampleGet(device, sample), QZML_SUCCESS);
    EXPECT_EQ(got.cycles, 3u * 2000);
    EXPECT_EQ(got.counters->at(110).value, 8u * 600);
    pushAll(22, 7, 3000);
    ASSERT_EQ(qzmlPfmSampleGet(device, sample), QZML_SUCCESS);
    EXPECT_EQ(got.cycles, 3u * 2000 + 3000);
    EXPECT_EQ(got.counters->at(110).value, 8u * 600 + 8u * 7);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
}

TEST_F(PfmEndToEnd, ASamplesPausesAreTheInstalledKernelIos) {
    // Each read of a ring pauses 100 us; a cell found empty pauses 5 ms before it is read
    // again, five reads at most.  Every pause is the node's, none is slept for real.
    constexpr uint64_t kRead = 100000, kEmpty = 5000000;
    std::vector<uint64_t> pauses;  // in nanoseconds
    kernel->onSleep = [&pauses](const timespec *req, timespec *) {
        pauses.push_back(uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec));
        return 0;
    };
    std::vector<uint64_t> emptyCells;
    for (int read = 0; read < 8 * 5; ++read) emptyCells.insert(emptyCells.end(), {kRead, kEmpty});
    const struct {
        bool written;  // one sample in every cell, or none
        QzmlReturn code;
        std::vector<uint64_t> pauses;
    } cases[] = {
        {true, QZML_SUCCESS, std::vector<uint64_t>(8, kRead)},
        {false, QZML_ERROR_UNKNOWN, emptyCells},
    };
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    for (const auto &c : cases) {
        if (c.written) pushAll(22, 100, 2000);
        pauses.clear();
        EXPECT_EQ(qzmlPfmSampleGet(device, sample), c.code) << c.written;
        EXPECT_EQ(pauses, c.pauses) << c.written;
    }
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    kernel->onSleep = nullptr;
}

// A kernel I/O that notes its pauses (in nanoseconds) and whose clock stands at 42.
class NotingKernel final : public qzmp::linux_::KernelIo {
public:
    int nanosleep(const timespec *req, timespec *) override {
        pauses.push_back(uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec));
        return 0;
    }
    uint64_t nowMs() override { return 42; }
    std::vector<uint64_t> pauses;
};

TEST_F(PfmEndToEnd, ASamplesPausesAndClockStayWithTheKernelIoItBeganWith) {
    // The host's kernel I/O is replaced at the sample's first pause: its other pauses, those
    // after the empty cell's reads among them, and its clock are still the node's.
    namespace host = qzmp::linux_::detail;
    constexpr uint64_t kRead = 100000, kEmpty = 5000000;
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    QzmlPfmSample *sample = nullptr;
    ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
    for (int i = 1; i < simDrm().instanceCount(); ++i)
        ASSERT_EQ(simDrm().pushSample(i, sampleOf(22, 100, 2000).data(), kStride), 0) << i;
    const host::HostParts installed = host::currentHost();
    auto replacement = std::make_shared<NotingKernel>();
    std::vector<uint64_t> pauses;
    kernel->onSleep = [&](const timespec *req, timespec *) {
        pauses.push_back(uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec));
        if (pauses.size() == 1) {
            host::HostParts parts = installed;
            parts.kernel = replacement;
            host::installHost(parts);
        }
        return 0;
    };
    const QzmlReturn code = qzmlPfmSampleGet(device, sample);
    host::installHost(installed);
    kernel->onSleep = nullptr;
    EXPECT_EQ(code, QZML_SUCCESS);
    // Cell 0 read five times, each read followed by 5 ms, then one read of each other cell.
    std::vector<uint64_t> expected;
    for (int read = 0; read < 5; ++read) expected.insert(expected.end(), {kRead, kEmpty});
    expected.insert(expected.end(), 7, kRead);
    EXPECT_EQ(pauses, expected);
    EXPECT_TRUE(replacement->pauses.empty());
    EXPECT_NE(qzml::resolve(sample)->timestamp, 42u);
    EXPECT_EQ(qzml::resolve(sample)->counters->at(110).value, 7u * 100);
    EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
}

TEST_F(PfmEndToEnd, TheMonitorsOfOneStartUpLookThroughTheRenderNodesOnce) {
    // The first start of each monitor opens its GPU; the node's two render nodes are
    // described once for both, and again once by a new start-up.
    const long before = simDrm().count("calls:drmGetDevice");
    ASSERT_EQ(qzmlDeviceStartPfm(jd1, 1), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("calls:drmGetDevice") - before, 2);
    // The wb2 GPU's start went to its own node: wb2 cells are told no stride.
    SimDrmInstance cell{};
    ASSERT_EQ(simDrm().instance(0, &cell), 0);
    EXPECT_EQ(cell.strideUnits, 0u);
    EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStopPfm(jd1), QZML_SUCCESS);

    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("calls:drmGetDevice") - before, 4);
    EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
}

TEST_F(PfmEndToEnd, TwoFirstStartsAtOnceEachOpenTheirOwnGpu) {
    // Both monitors look for the render nodes at the same moment: each takes a whole
    // list, its own scan's or the other's, and starts the firmware of its own node.
    std::latch ready(2);
    QzmlReturn codes[2] = {QZML_ERROR_UNKNOWN, QZML_ERROR_UNKNOWN};
    auto start = [&](QzmlDevice *d, QzmlReturn *code) {
        ready.arrive_and_wait();
        *code = qzmlDeviceStartPfm(d, 1);
    };
    std::thread a(start, device, &codes[0]), b(start, jd1, &codes[1]);
    a.join();
    b.join();
    EXPECT_EQ(codes[0], QZML_SUCCESS);
    EXPECT_EQ(codes[1], QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("running"), 2);
    EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStopPfm(jd1), QZML_SUCCESS);
    EXPECT_EQ(simDrm().count("running"), 0);
}

TEST_F(PfmEndToEnd, ANewStartUpFindsTheRenderNodesAsTheyAreNow) {
    // GPU 0's render node goes between two start-ups: the engine's GPU 0 is then the
    // jd1 of renderD129, and there is no GPU 1, whatever the start-up before found.
    ASSERT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStartPfm(jd1, 1), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStopPfm(jd1), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    node.remove("/dev/dri/renderD128");

    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 1, &jd1), QZML_SUCCESS);
    qztest::LogCapture log;
    EXPECT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceStartPfm(jd1, 1), QZML_ERROR_UNKNOWN);
    const std::vector<std::string> lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I getCounterConfigs >> JD1 get group id 1 counter configs "),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E init >> pfm-controller init failed "), lines.end());
    EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
}

TEST_F(PfmEndToEnd, TheEnginesPassGivesWhatItsCallsCellByCellGive) {
    // The same samples through the library's engine and through its calls one cell at a
    // time: the same answers, totals, log lines in the same order and the same pauses.
    struct Step {
        const char *name;
        std::vector<int> written;  // cells given one sample; the others stay empty
        int overrun;               // a cell whose ring reports more than it holds; -1: none
    };
    const Step steps[] = {
        {"every cell", {0, 1, 2, 3, 4, 5, 6, 7}, -1},
        {"cells 1, 4 and 7 empty", {0, 2, 3, 5, 6}, -1},
        {"only the last cell", {7}, -1},
        {"no cell", {}, -1},
        {"every cell again", {0, 1, 2, 3, 4, 5, 6, 7}, -1},
        {"an overrun after an empty cell", {0, 2, 3, 4, 5, 6, 7}, 3},
    };
    struct Seen {
        std::vector<QzmlReturn> codes;
        std::vector<uint64_t> values, cycles, pauses;
        std::vector<std::string> lines;
    };
    auto run = [&](bool cellByCell) {
        Seen seen;
        qzml::PfmEngineFactory previous;
        if (cellByCell)
            previous = qzml::setPfmEngineFactory([](uint32_t gpu) { return std::make_unique<CellByCell>(gpu); });
        // A monitor is made at its device's first monitor call: a new library's devices take the factory.
        EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        library = nullptr;
        simDrm().reset();
        EXPECT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
        kernel->onSleep = [&seen](const timespec *req, timespec *) {
            seen.pauses.push_back(uint64_t(req->tv_sec) * 1000000000u + uint64_t(req->tv_nsec));
            return 0;
        };
        qztest::LogCapture log;
        EXPECT_EQ(qzmlDeviceStartPfm(device, 1), QZML_SUCCESS);
        QzmlPfmSample *sample = nullptr;
        EXPECT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
        const auto held = qzml::resolve(sample);  // the record behind the value
        const qzml::PfmSample &got = *held;
        uint32_t value = 10;
        for (const Step &step : steps) {
            for (int i : step.written)
                EXPECT_EQ(simDrm().pushSample(i, sampleOf(22, value++, 2000).data(), kStride), 0) << step.name;
            if (step.overrun >= 0) {
                EXPECT_EQ(simDrm().setRingHeader(step.overrun, 0x80000000u | 5000u), 0);
            }
            seen.codes.push_back(qzmlPfmSampleGet(device, sample));
            seen.values.push_back(got.counters->count(110) != 0 ? got.counters->at(110).value : 0);
            seen.cycles.push_back(got.cycles);
        }
        EXPECT_EQ(qzmlPfmSampleFree(sample), QZML_SUCCESS);
        EXPECT_EQ(qzmlDeviceStopPfm(device), QZML_SUCCESS);
        kernel->onSleep = nullptr;
        for (const std::string &line : log.take())
            if (line[0] == 'W' || line[0] == 'E') seen.lines.push_back(line);
        if (cellByCell) qzml::setPfmEngineFactory(previous);
        return seen;
    };
    const Seen own = run(false);
    const Seen byCell = run(true);
    EXPECT_EQ(own.codes, byCell.codes);
    EXPECT_EQ(own.values, byCell.values);
    EXPECT_EQ(own.cycles, byCell.cycles);
    EXPECT_EQ(own.pauses, byCell.pauses);
    EXPECT_EQ(own.lines, byCell.lines);
    // What the library's pass gave, as the steps make it.
    EXPECT_EQ(own.codes, (std::vector<QzmlReturn>{QZML_SUCCESS, QZML_SUCCESS, QZML_SUCCESS, QZML_ERROR_UNKNOWN,
                                                  QZML_SUCCESS, QZML_ERROR_UNKNOWN}));
    std::vector<std::string> lines(3 + 7 + 8, "W getDataFromController >> dump instance len is zero ");
    lines.insert(lines.end(),
                 {"E getDataFromController >> dump instance result is empty ", "E getPfmSample >> error code is 999 ",
                  "E getDataFromController >> dump buffer full ", "E getPfmSample >> error code is 999 "});
    EXPECT_EQ(own.lines, lines);
    // Each cell in turn: one read of 100 us, or five reads each followed by 5 ms when the
    // cell stays empty; the overrun ends the dumps at its cell.
    constexpr uint64_t kRead = 100000, kEmpty = 5000000;
    std::vector<uint64_t> pauses;
    for (const Step &step : steps) {
        for (int i = 0; i < 8; ++i) {
            const bool written = std::find(step.written.begin(), step.written.end(), i) != step.written.end();
            if (written || i == step.overrun) {
                pauses.push_back(kRead);
            } else {
                for (int r = 0; r < 5; ++r) pauses.insert(pauses.end(), {kRead, kEmpty});
            }
            if (i == step.overrun) break;
        }
    }
    EXPECT_EQ(own.pauses, pauses);
}

}  // namespace
