// Queries while GPUs reset.  A reset releases the kernel access of every
// other GPU until it has opened them again; a query that meets a released
// access answers exactly what it answers outside that window, or 2 with the
// outputs that a failure of its driver query leaves (0, the zero record, the
// record cleared before the call, the cleared affinity text; texts and values
// written on success only stay as they were): never a fallback such as the
// model table's name, never "not supported" or "unknown" because of the
// release.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

constexpr unsigned kWindowGpus = 4;
constexpr size_t kOutBytes = 512;
constexpr unsigned char kPattern = 0xA5;
constexpr uint16_t kResetInterface = 50;

struct Handles {
    QzmlDevice *device = nullptr;
    QzmlDevice *peer = nullptr;  // another GPU, for the two-device queries
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    QzmlVpu *vpu = nullptr;
};

using Out = std::array<unsigned char, kOutBytes>;

struct Answer {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    alignas(16) Out out{};
    bool operator==(const Answer &) const = default;
};

// What a call leaves in the poisoned buffer when a driver query fails: its
// first `zeros` bytes 0, the rest as it was.
struct Leaves {
    size_t zeros = 0;
    Out over(const Out &poisoned) const {
        Out out = poisoned;
        std::fill_n(out.begin(), zeros, 0);
        return out;
    }
};
constexpr Leaves kNothing{};  // texts, and values written on success only
constexpr Leaves zero(size_t bytes) { return Leaves{bytes}; }

// A call of one row.  `first` is what it leaves when its first driver query
// fails, `later` when a later one does (a query asked only after the first
// has answered).
struct Query {
    const char *name;
    QzmlReturn (*call)(const Handles &, unsigned char *out);
    Leaves first;
    std::optional<Leaves> later = std::nullopt;
};

Out poisoned() {
    Out out;
    out.fill(kPattern);
    return out;
}

template <typename T>
T *as(unsigned char *out) {
    return reinterpret_cast<T *>(out);
}
unsigned *u32(unsigned char *out, size_t i = 0) { return as<unsigned>(out) + i; }
unsigned long long *u64(unsigned char *out) { return as<unsigned long long>(out); }
char *text(unsigned char *out) { return as<char>(out); }

// Read-only queries of every family whose answers do not change by
// themselves on the simulated node.
// clang-format off
const Query kQueries[] = {
    {"qzmlDeviceGetName", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetName(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetUUID", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetUUID(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetBrand", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetBrand(h.device, as<QzmlBrandType>(o)); }, zero(4)},
    {"qzmlDeviceGetPciInfo", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetPciInfo(h.device, as<QzmlPciInfo>(o)); }, zero(sizeof(QzmlPciInfo))},
    {"qzmlDeviceGetPcieSlotInfo", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetPcieSlotInfo(h.device, as<QzmlPciSlotInfo>(o)); }, zero(sizeof(QzmlPciSlotInfo))},
    {"qzmlDeviceGetQzBiosVersion", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetQzBiosVersion(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetQzRtosVersion", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetQzRtosVersion(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetSerialNumber", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetSerialNumber(h.device, 80, text(o)); }, kNothing},
    {"qzmlDeviceGetProperty", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetProperty(h.device, as<QzmlDeviceProperty>(o)); }, zero(8)},
    {"qzmlDeviceCountFan", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountFan(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetFanSpeed", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetFanSpeed(h.device, 0, u32(o)); }, kNothing, zero(4)},
    {"qzmlDeviceGetPowerUsage", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetPowerUsage(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetPerformanceState", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetPerformanceState(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetVeskComputeCapability", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetVeskComputeCapability(h.device, u32(o), u32(o, 1)); }, kNothing},
    {"qzmlDeviceCountGpuCores", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountGpuCores(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetPcieReplayCounter", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetPcieReplayCounter(h.device, u64(o)); }, zero(8)},
    {"qzmlDeviceGetGpuPath", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetGpuPath(h.device, text(o), 64); }, kNothing},
    // The affinity texts are copied whatever the code: a failed query clears the given length.
    {"qzmlDeviceGetCpuAffinityStringWithinNode", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetCpuAffinityStringWithinNode(h.device, 64, text(o)); }, zero(64)},
    {"qzmlDeviceGetMemoryAffinityStringWithinNode", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetMemoryAffinityStringWithinNode(h.device, 48, text(o)); }, zero(48)},
    {"qzmlDeviceGetCpuAffinityWithinNode", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetCpuAffinityWithinNode(h.device, 2, u64(o)); }, kNothing},
    {"qzmlDeviceGetMpcMode", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetMpcMode(h.device, as<QzmlMpcMode>(o)); }, zero(4)},
    {"qzmlDeviceCountSupportedMpcProfiles", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountSupportedMpcProfiles(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceCountSupportedVirtTypes", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountSupportedVirtTypes(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetQzLinkState", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetQzLinkState(h.device, 0, as<QzmlQzLinkState>(o)); }, kNothing, zero(4)},
    {"qzmlDeviceCountPciNicDevices", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountPciNicDevices(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetTopologyLevel", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetTopologyLevel(h.device, h.peer, as<QzmlDeviceTopologyLevel>(o)); }, kNothing, zero(4)},
    {"qzmlDeviceGetSupportedEventTypes", [](const Handles &h, unsigned char *o) { return qzmlDeviceGetSupportedEventTypes(h.device, u64(o)); }, kNothing},
    {"qzmlDeviceCountProcessMemoryUsages", [](const Handles &h, unsigned char *o) { return qzmlDeviceCountProcessMemoryUsages(h.device, u32(o)); }, kNothing},
    {"qzmlGpuGetUtilization", [](const Handles &h, unsigned char *o) { return qzmlGpuGetUtilization(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetEngineUtilization", [](const Handles &h, unsigned char *o) { return qzmlGpuGetEngineUtilization(h.gpu, 0, u32(o)); }, zero(4)},
    {"qzmlGpuGetTemperature", [](const Handles &h, unsigned char *o) { return qzmlGpuGetTemperature(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetTemperatureThreshold", [](const Handles &h, unsigned char *o) { return qzmlGpuGetTemperatureThreshold(h.gpu, 0, u32(o)); }, zero(4)},
    {"qzmlGpuGetVoltage", [](const Handles &h, unsigned char *o) { return qzmlGpuGetVoltage(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetClock", [](const Handles &h, unsigned char *o) { return qzmlGpuGetClock(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetMaxClock", [](const Handles &h, unsigned char *o) { return qzmlGpuGetMaxClock(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetHWREventCounter", [](const Handles &h, unsigned char *o) { return qzmlGpuGetHWREventCounter(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetPowerManagementDefaultLimit", [](const Handles &h, unsigned char *o) { return qzmlGpuGetPowerManagementDefaultLimit(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetEnforcedPowerLimit", [](const Handles &h, unsigned char *o) { return qzmlGpuGetEnforcedPowerLimit(h.gpu, u32(o)); }, zero(4)},
    {"qzmlMemoryGetTotal", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetTotal(h.memory, u64(o)); }, zero(8)},
    {"qzmlMemoryGetUsed", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetUsed(h.memory, u64(o)); }, zero(8)},
    {"qzmlMemoryGetUtilization", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetUtilization(h.memory, u32(o)); }, kNothing},
    {"qzmlMemoryGetClock", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetClock(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetMaxClock", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetMaxClock(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetBusWidth", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetBusWidth(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetBandwidth", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetBandwidth(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetType", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetType(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetTemperature", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetTemperature(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetVendor", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetVendor(h.memory, 80, text(o)); }, kNothing},
    {"qzmlMemoryGetEccMode", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetEccMode(h.memory, u32(o), u32(o, 1)); }, zero(8)},
    {"qzmlMemoryGetRetiredPagesCount", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetRetiredPagesCount(h.memory, as<QzmlRetiredPagesCount>(o)); }, zero(8)},
    {"qzmlMemoryGetEccErrorCounter", [](const Handles &h, unsigned char *o) { return qzmlMemoryGetEccErrorCounter(h.memory, 0, 0, 1, u64(o)); }, zero(8)},
    {"qzmlVpuGetClock", [](const Handles &h, unsigned char *o) { return qzmlVpuGetClock(h.vpu, u32(o)); }, zero(4)},
    {"qzmlVpuGetUtilization", [](const Handles &h, unsigned char *o) { return qzmlVpuGetUtilization(h.vpu, as<QzmlVpuUtilization>(o)); }, zero(sizeof(QzmlVpuUtilization))},
};
// clang-format on

Answer ask(const Query &query, const Handles &handles) {
    Answer answer;
    answer.out = poisoned();
    answer.code = query.call(handles, answer.out.data());
    return answer;
}

// The answer of a query whose driver query failed for want of access.
Answer released(const Leaves &leaves) { return Answer{QZML_ERROR_DRIVER_ACCESS, leaves.over(poisoned())}; }

class ResetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < kWindowGpus; ++i) {
            Handles &h = gpus[i];
            ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &h.device), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitGpu(h.device, &h.gpu), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitMemory(h.device, &h.memory), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceInitVpu(h.device, &h.vpu), QZML_SUCCESS);
        }
        for (unsigned i = 0; i < kWindowGpus; ++i) gpus[i].peer = gpus[(i + 1) % kWindowGpus].device;
        for (unsigned i = 0; i < kWindowGpus; ++i)
            for (const Query &q : kQueries) baseline[i].push_back(ask(q, gpus[i]));
    }
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Why `answer` of query `q` on GPU `gpu` breaks the rule, or empty.
    std::string breach(unsigned gpu, size_t q, const Answer &answer) const {
        const Query &query = kQueries[q];
        const Answer &usual = baseline[gpu][q];
        if (answer == usual || answer == released(query.first)) return {};
        if (query.later && answer == released(*query.later)) return {};
        return std::string(kQueries[q].name) + " on GPU " + std::to_string(gpu) + " answered " +
               std::to_string(answer.code) + (answer.out == poisoned() ? "" : " and wrote") + " instead of " +
               std::to_string(baseline[gpu][q].code) + ", or 2 with what a failed query leaves";
    }

    qzdemo::SimulatedNode node{kWindowGpus};
    QzmlLibrary *library = nullptr;
    Handles gpus[kWindowGpus];
    std::vector<Answer> baseline[kWindowGpus];
};

TEST_F(ResetWindow, AnswersAreTheSameWhenAsked) {
    // The comparisons below rest on this.
    for (unsigned i = 0; i < kWindowGpus; ++i)
        for (size_t q = 0; q < std::size(kQueries); ++q)
            EXPECT_EQ(ask(kQueries[q], gpus[i]), baseline[i][q]) << kQueries[q].name << " on GPU " << i;
}

// Every query on the other GPUs, asked while GPU 0's reset is at the driver:
// their access is released then.  Queries that need the driver answer 2 and
// leave what a failure of that query leaves; the name does not fall back to
// the model table, and the maximum clock, the recovery counter and the memory
// usage do not turn into "not supported" or "unknown".
TEST_F(ResetWindow, QueriesOnOtherGpusDuringAResetAnswerAsUsualOr2) {
    std::vector<std::vector<Answer>> during(kWindowGpus);
    unsigned resets = 0;
    node.kernel().gpu(0).handle(kResetInterface, 1, [&](qzsim::Bytes &) -> uint32_t {
        ++resets;
        for (unsigned i = 1; i < kWindowGpus; ++i)
            for (const Query &q : kQueries) during[i].push_back(ask(q, gpus[i]));
        return 0;
    });
    ASSERT_EQ(qzmlDeviceReset(gpus[0].device), QZML_SUCCESS);
    ASSERT_EQ(resets, 1u);

    for (unsigned i = 1; i < kWindowGpus; ++i) {
        ASSERT_EQ(during[i].size(), std::size(kQueries));
        for (size_t q = 0; q < std::size(kQueries); ++q) EXPECT_EQ(breach(i, q, during[i][q]), "");
    }
    // Each of these answers from the driver, where the chip has the value.
    for (const char *name :
         {"qzmlDeviceGetName", "qzmlGpuGetMaxClock", "qzmlGpuGetHWREventCounter", "qzmlMemoryGetUsed",
          "qzmlMemoryGetUtilization", "qzmlGpuGetTemperature", "qzmlDeviceGetPciInfo", "qzmlDeviceCountPciNicDevices",
          "qzmlDeviceGetCpuAffinityStringWithinNode", "qzmlDeviceGetMemoryAffinityStringWithinNode",
          "qzmlDeviceGetTopologyLevel"}) {
        const size_t q = std::find_if(std::begin(kQueries), std::end(kQueries),
                                      [&](const Query &x) { return std::string(x.name) == name; }) -
                         std::begin(kQueries);
        ASSERT_LT(q, std::size(kQueries)) << name;
        for (unsigned i = 1; i < kWindowGpus; ++i) {
            // A chip that does not report the value says so without the driver.
            if (baseline[i][q].code != QZML_SUCCESS) continue;
            EXPECT_EQ(during[i][q], released(kQueries[q].first)) << name << " on GPU " << i;
        }
    }
    // The window is closed again: every GPU answers as before.
    for (unsigned i = 0; i < kWindowGpus; ++i)
        for (size_t q = 0; q < std::size(kQueries); ++q)
            EXPECT_EQ(ask(kQueries[q], gpus[i]), baseline[i][q]) << kQueries[q].name << " on GPU " << i;
}

// Threads query every GPU while others reset random GPUs, for a fixed number
// of resets: every answer is the one asked alone, or 2 with what a failed
// query leaves.
TEST_F(ResetWindow, QueriesWhileOtherThreadsResetGpus) {
    constexpr unsigned kQueryThreads = 6;
    constexpr unsigned kResetThreads = 2;
    constexpr unsigned kResetsPerThread = 12;
    std::atomic<unsigned> resettersLeft{kResetThreads};
    std::atomic<unsigned long> asked{0}, released{0};
    std::mutex mutex;
    std::vector<std::string> breaches;
    std::vector<QzmlReturn> resetCodes;

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kQueryThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned long n = t;
            // At least one whole pass, then on until the last reset is done.
            for (unsigned long k = 0; k < kWindowGpus * std::size(kQueries) || resettersLeft.load() > 0; ++k, n += 7) {
                const unsigned gpu = static_cast<unsigned>(n % kWindowGpus);
                const size_t q = (n / kWindowGpus) % std::size(kQueries);
                const Answer answer = ask(kQueries[q], gpus[gpu]);
                ++asked;
                if (answer.code == QZML_ERROR_DRIVER_ACCESS && !(answer == baseline[gpu][q])) ++released;
                const std::string why = breach(gpu, q, answer);
                if (!why.empty()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (breaches.size() < 20) breaches.push_back(why);
                }
            }
        });
    }
    for (unsigned t = 0; t < kResetThreads; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned k = 0; k < kResetsPerThread; ++k) {
                const QzmlReturn code = qzmlDeviceReset(gpus[(t + 3 * k) % kWindowGpus].device);
                std::lock_guard<std::mutex> lock(mutex);
                resetCodes.push_back(code);
            }
            --resettersLeft;
        });
    }
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(breaches, std::vector<std::string>{});
    ASSERT_EQ(resetCodes.size(), kResetThreads * kResetsPerThread);
    // A reset answers 2 only when another reset held its own access released.
    for (QzmlReturn code : resetCodes) EXPECT_TRUE(code == QZML_SUCCESS || code == QZML_ERROR_DRIVER_ACCESS) << code;
    RecordProperty("queries", std::to_string(asked.load()));
    RecordProperty("released", std::to_string(released.load()));
    for (unsigned i = 0; i < kWindowGpus; ++i)
        for (size_t q = 0; q < std::size(kQueries); ++q)
            EXPECT_EQ(ask(kQueries[q], gpus[i]), baseline[i][q]) << kQueries[q].name << " on GPU " << i;
}

}  // namespace
