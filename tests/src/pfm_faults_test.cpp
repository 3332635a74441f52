// The performance monitor under a failing user-mode driver library.  A clean
// start, two samples and a stop on a simulated WB2 give the list of the
// library's entry points the engine called; then each of those calls in turn
// fails once, and the cycle must answer clear codes, give back every object it
// took from the driver library, and leave the engine able to run the next
// cycle cleanly.  The list is what the clean cycle called, so a new call in
// the engine is failed here without a change to this file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/drm/sim_drm_control.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

#define PFM_STR2(x) #x
#define PFM_STR(x) PFM_STR2(x)

constexpr uint32_t kSampleStride = 512;
constexpr unsigned kGroup = 1;
constexpr uint32_t kWord = 22;  // the group's counter in the sample

// What the driver library hands out and the engine must give back.
const char *const kHeld[] = {"bo",  "range",      "vm_map",      "cpu_map",    "semaphore", "device",
                             "drm", "vm_context", "job_context", "va_manager", "running"};

std::map<std::string, long> held() {
    std::map<std::string, long> out;
    for (const char *what : kHeld) out[what] = simDrm().count(what);
    return out;
}

bool isClearPfmCode(QzmlReturn code) {
    return (code >= QZML_SUCCESS && code <= QZML_ERROR_IN_USE) || code == QZML_ERROR_UNKNOWN;
}

struct Cycle {
    QzmlReturn start = QZML_ERROR_UNKNOWN, first = QZML_ERROR_UNKNOWN, second = QZML_ERROR_UNKNOWN,
               stop = QZML_ERROR_UNKNOWN;
};

std::ostream &operator<<(std::ostream &os, const Cycle &c) {
    return os << "start " << c.start << ", samples " << c.first << " " << c.second << ", stop " << c.stop;
}

// The sweep is split between kPfmShards tests, which CTest runs side by side:
// each fails every kPfmShards-th call of the clean run.
constexpr unsigned kPfmShards = 6;

class PfmFaults : public ::testing::TestWithParam<unsigned> {
protected:
    PfmFaults() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        kernel->gpu(0).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
        node.install(kernel);

        // The engine finds the GPU in the node's /dev/dri, as the library sees it.
        node.file("/dev/dri/renderD128", "bus=pci vendor=" PFM_STR(QZ_PCI_VENDOR_ID) " chip=0x301 cores=1 mpx=0xf\n");
        simDrm().reset();
    }

    // Start, two samples (each after the firmware wrote one), stop.
    Cycle cycle(QzmlDevice *device) {
        Cycle c;
        QzmlPfmSample *first = nullptr, *second = nullptr;
        EXPECT_EQ(qzmlPfmSampleAlloc(&first), QZML_SUCCESS);
        EXPECT_EQ(qzmlPfmSampleAlloc(&second), QZML_SUCCESS);
        c.start = qzmlDeviceStartPfm(device, kGroup);
        std::vector<unsigned char> sample(kSampleStride, 0);
        uint32_t value = 100, cycles = 2000;
        std::memcpy(&sample[kWord * 4], &value, 4);
        std::memcpy(&sample[kSampleStride - 4], &cycles, 4);
        for (int i = 0; i < simDrm().instanceCount(); ++i) simDrm().pushSample(i, sample.data(), kSampleStride);
        c.first = qzmlPfmSampleGet(device, first);
        value = 700;
        std::memcpy(&sample[kWord * 4], &value, 4);
        for (int i = 0; i < simDrm().instanceCount(); ++i) simDrm().pushSample(i, sample.data(), kSampleStride);
        c.second = qzmlPfmSampleGet(device, second);
        c.stop = qzmlDeviceStopPfm(device);
        EXPECT_EQ(qzmlPfmSampleFree(first), QZML_SUCCESS);
        EXPECT_EQ(qzmlPfmSampleFree(second), QZML_SUCCESS);
        return c;
    }

    qztest::LogCapture log{qzsdk::LOG_OFF};
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node{qzsim::Node::Loaded, false};
};

// Two cycles between a start-up and a shut-down of the library.
struct LibraryRun {
    QzmlReturn init = QZML_ERROR_UNKNOWN;
    Cycle cycles[2];
    QzmlReturn shutDown = QZML_ERROR_UNKNOWN;
    long runningAfter[2] = {-1, -1};  // the firmware's state after each cycle
    bool clean() const {
        for (const Cycle &c : cycles)
            if (c.start != QZML_SUCCESS || c.first != QZML_SUCCESS || c.second != QZML_SUCCESS ||
                c.stop != QZML_SUCCESS)
                return false;
        return init == QZML_SUCCESS && shutDown == QZML_SUCCESS;
    }
};

std::ostream &operator<<(std::ostream &os, const LibraryRun &r) {
    return os << "init " << r.init << "; " << r.cycles[0] << "; " << r.cycles[1] << "; shut-down " << r.shutDown;
}

TEST_P(PfmFaults, EveryDriverLibraryCallOfACycleFailsOnce) {
    const unsigned shard = GetParam();
    auto run = [this] {
        LibraryRun r;
        QzmlLibrary *library = nullptr;
        r.init = qzmlLibraryInit(&library);
        if (r.init != QZML_SUCCESS) return r;
        QzmlDevice *device = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
        for (size_t i = 0; i < 2; ++i) {
            r.cycles[i] = cycle(device);
            r.runningAfter[i] = simDrm().count("running");
        }
        r.shutDown = qzmlLibraryShutDown(library);
        return r;
    };

    simDrm().reset();
    const auto baseline = held();
    const LibraryRun clean = run();
    ASSERT_TRUE(clean.clean()) << clean;
    ASSERT_EQ(held(), baseline);
    // The calls of the clean run, each with its place among the calls of its name.
    std::vector<std::pair<std::string, int>> calls;
    {
        std::istringstream lines(simDrm().callSequence());
        std::map<std::string, int> seen;
        for (std::string name; std::getline(lines, name);) calls.emplace_back(name, seen[name]++);
    }
    ASSERT_GT(calls.size(), 10u);

    for (size_t i = shard; i < calls.size(); i += kPfmShards) {
        const auto &[name, occurrence] = calls[i];
        // A release the driver library refuses keeps its object there.
        const bool release = name.find("free") != std::string::npos || name.find("destroy") != std::string::npos ||
                             name.find("unmap") != std::string::npos || name.find("deinit") != std::string::npos;
        for (const int rc : {-5}) {
            const std::string label = name + " #" + std::to_string(occurrence) + " returns " + std::to_string(rc);
            SCOPED_TRACE(label);
            simDrm().reset();
            const auto before = held();
            simDrm().failOnce(name.c_str(), rc, occurrence);
            const LibraryRun got = run();
            EXPECT_GT(simDrm().count(("calls:" + name).c_str()), occurrence) << label << ": the call was not made";
            for (QzmlReturn code : {got.init, got.shutDown}) EXPECT_TRUE(isClearPfmCode(code)) << label << ": " << got;
            for (size_t i = 0; i < 2; ++i) {
                const Cycle &c = got.cycles[i];
                EXPECT_TRUE(isClearPfmCode(c.start) && isClearPfmCode(c.first) && isClearPfmCode(c.second) &&
                            isClearPfmCode(c.stop))
                    << label << ": " << got;
                // A stop that reports success leaves nothing sampling.
                if (got.init == QZML_SUCCESS && c.stop == QZML_SUCCESS) {
                    EXPECT_EQ(got.runningAfter[i], 0)
                        << label << ": the firmware left sampling after cycle " << i << "; " << got;
                }
            }
            // A stop whose wait failed went out but was not seen to finish: the firmware may
            // still write into its memory, which is kept, with the driver library's objects
            // that hold it, until the GPU's next start is seen to finish.
            const bool stopUnseen = name == "qzgpu_semaphore_wait" && (got.cycles[0].stop == QZML_ERROR_UNKNOWN ||
                                                                       got.cycles[1].stop == QZML_ERROR_UNKNOWN);
            const auto after = held();
            if (!release && !stopUnseen) {
                EXPECT_EQ(after, before) << label << ": objects of the driver library left behind; " << got;
            }

            // The next start-up runs as the clean one did and gives back all it takes, and
            // what a stop not seen to finish kept.
            simDrm().reset();
            const LibraryRun next = run();
            EXPECT_TRUE(next.clean()) << label << ": the next run " << next;
            EXPECT_EQ(held(), stopUnseen ? before : after) << label << ": the next run left objects behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, PfmFaults, ::testing::Range(0u, kPfmShards));

}  // namespace
