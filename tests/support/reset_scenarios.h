// Resets on a node of several GPUs, written once over a table of the C
// functions, so that the same scenarios run through the library's core linked
// into the test (tests/src/reset_window_e2e_test.cpp,
// device_reset_e2e_test.cpp) and through the sim build loaded with dlopen
// (tests/tools/demo/sim_table_test.cpp).
//
// A reset releases the kernel access of every other GPU until it has opened
// them again; a query that meets a released access answers exactly what it
// answers outside that window, or 2 with the outputs that a failure of its
// driver query leaves (0, the zero record, the record cleared before the call,
// the cleared affinity text; texts and values written on success only stay as
// they were): never a fallback such as the model table's name, never "not
// supported" or "unknown" because of the release.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/qzml.h"

namespace qzreset {

// The C functions the scenarios call.
#define QZ_RESET_CALLS(X) \
    X(qzmlLibraryInit) \
    X(qzmlLibraryShutDown) \
    X(qzmlLibraryInitDeviceByIndex) \
    X(qzmlDeviceInitGpu) \
    X(qzmlDeviceInitMemory) \
    X(qzmlDeviceInitVpu) \
    X(qzmlDeviceReset) \
    X(qzmlDeviceGetName) \
    X(qzmlDeviceGetUUID) \
    X(qzmlDeviceGetBrand) \
    X(qzmlDeviceGetPciInfo) \
    X(qzmlDeviceGetPcieSlotInfo) \
    X(qzmlDeviceGetQzBiosVersion) \
    X(qzmlDeviceGetQzRtosVersion) \
    X(qzmlDeviceGetSerialNumber) \
    X(qzmlDeviceGetProperty) \
    X(qzmlDeviceCountFan) \
    X(qzmlDeviceGetFanSpeed) \
    X(qzmlDeviceGetPowerUsage) \
    X(qzmlDeviceGetPerformanceState) \
    X(qzmlDeviceGetVeskComputeCapability) \
    X(qzmlDeviceCountGpuCores) \
    X(qzmlDeviceGetPcieReplayCounter) \
    X(qzmlDeviceGetGpuPath) \
    X(qzmlDeviceGetCpuAffinityStringWithinNode) \
    X(qzmlDeviceGetMemoryAffinityStringWithinNode) \
    X(qzmlDeviceGetCpuAffinityWithinNode) \
    X(qzmlDeviceGetMpcMode) \
    X(qzmlDeviceCountSupportedMpcProfiles) \
    X(qzmlDeviceCountSupportedVirtTypes) \
    X(qzmlDeviceGetQzLinkState) \
    X(qzmlDeviceCountPciNicDevices) \
    X(qzmlDeviceGetTopologyLevel) \
    X(qzmlDeviceGetSupportedEventTypes) \
    X(qzmlDeviceCountProcessMemoryUsages) \
    X(qzmlGpuGetUtilization) \
    X(qzmlGpuGetEngineUtilization) \
    X(qzmlGpuGetTemperature) \
    X(qzmlGpuGetTemperatureThreshold) \
    X(qzmlGpuGetVoltage) \
    X(qzmlGpuGetClock) \
    X(qzmlGpuGetMaxClock) \
    X(qzmlGpuGetHWREventCounter) \
    X(qzmlGpuGetPowerManagementDefaultLimit) \
    X(qzmlGpuGetEnforcedPowerLimit) \
    X(qzmlMemoryGetTotal) \
    X(qzmlMemoryGetUsed) \
    X(qzmlMemoryGetUtilization) \
    X(qzmlMemoryGetClock) \
    X(qzmlMemoryGetMaxClock) \
    X(qzmlMemoryGetBusWidth) \
    X(qzmlMemoryGetBandwidth) \
    X(qzmlMemoryGetType) \
    X(qzmlMemoryGetTemperature) \
    X(qzmlMemoryGetVendor) \
    X(qzmlMemoryGetEccMode) \
    X(qzmlMemoryGetRetiredPagesCount) \
    X(qzmlMemoryGetEccErrorCounter) \
    X(qzmlVpuGetClock) \
    X(qzmlVpuGetUtilization)

// One pointer per function, of the header's type, named as the function:
// the functions linked in, or those of a library opened with dlopen.
struct Calls {
#define QZ_RESET_CALL_MEMBER(NAME) decltype(&::NAME) NAME = nullptr;
    QZ_RESET_CALLS(QZ_RESET_CALL_MEMBER)
#undef QZ_RESET_CALL_MEMBER
};

// The functions of the library's core linked into the test; a test that
// loads a build of the library looks them up by name instead.
inline Calls linkedCalls() {
    Calls calls;
#define QZ_RESET_CALL_LINKED(NAME) calls.NAME = &::NAME;
    QZ_RESET_CALLS(QZ_RESET_CALL_LINKED)
#undef QZ_RESET_CALL_LINKED
    return calls;
}

constexpr size_t kOutBytes = 512;
constexpr unsigned char kPattern = 0xA5;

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
    QzmlReturn (*call)(const Calls &, const Handles &, unsigned char *out);
    Leaves first;
    std::optional<Leaves> later = std::nullopt;
};

inline Out poisoned() {
    Out out;
    out.fill(kPattern);
    return out;
}

template <typename T>
T *as(unsigned char *out) {
    return reinterpret_cast<T *>(out);
}
inline unsigned *u32(unsigned char *out, size_t i = 0) { return as<unsigned>(out) + i; }
inline unsigned long long *u64(unsigned char *out) { return as<unsigned long long>(out); }
inline char *text(unsigned char *out) { return as<char>(out); }

// Read-only queries of every family whose answers do not change by
// themselves on the simulated node.
// clang-format off
inline const Query kQueries[] = {
    {"qzmlDeviceGetName", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetName(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetUUID", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetUUID(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetBrand", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetBrand(h.device, as<QzmlBrandType>(o)); }, zero(4)},
    {"qzmlDeviceGetPciInfo", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetPciInfo(h.device, as<QzmlPciInfo>(o)); }, zero(sizeof(QzmlPciInfo))},
    {"qzmlDeviceGetPcieSlotInfo", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetPcieSlotInfo(h.device, as<QzmlPciSlotInfo>(o)); }, zero(sizeof(QzmlPciSlotInfo))},
    {"qzmlDeviceGetQzBiosVersion", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetQzBiosVersion(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetQzRtosVersion", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetQzRtosVersion(h.device, text(o), 64); }, kNothing},
    {"qzmlDeviceGetSerialNumber", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetSerialNumber(h.device, 80, text(o)); }, kNothing},
    {"qzmlDeviceGetProperty", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetProperty(h.device, as<QzmlDeviceProperty>(o)); }, zero(8)},
    {"qzmlDeviceCountFan", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountFan(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetFanSpeed", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetFanSpeed(h.device, 0, u32(o)); }, kNothing, zero(4)},
    {"qzmlDeviceGetPowerUsage", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetPowerUsage(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetPerformanceState", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetPerformanceState(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetVeskComputeCapability", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetVeskComputeCapability(h.device, u32(o), u32(o, 1)); }, kNothing},
    {"qzmlDeviceCountGpuCores", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountGpuCores(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetPcieReplayCounter", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetPcieReplayCounter(h.device, u64(o)); }, zero(8)},
    {"qzmlDeviceGetGpuPath", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetGpuPath(h.device, text(o), 64); }, kNothing},
    // The affinity texts are copied whatever the code: a failed query clears the given length.
    {"qzmlDeviceGetCpuAffinityStringWithinNode", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetCpuAffinityStringWithinNode(h.device, 64, text(o)); }, zero(64)},
    {"qzmlDeviceGetMemoryAffinityStringWithinNode", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetMemoryAffinityStringWithinNode(h.device, 48, text(o)); }, zero(48)},
    {"qzmlDeviceGetCpuAffinityWithinNode", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetCpuAffinityWithinNode(h.device, 2, u64(o)); }, kNothing},
    {"qzmlDeviceGetMpcMode", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetMpcMode(h.device, as<QzmlMpcMode>(o)); }, zero(4)},
    {"qzmlDeviceCountSupportedMpcProfiles", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountSupportedMpcProfiles(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceCountSupportedVirtTypes", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountSupportedVirtTypes(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetQzLinkState", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetQzLinkState(h.device, 0, as<QzmlQzLinkState>(o)); }, kNothing, zero(4)},
    {"qzmlDeviceCountPciNicDevices", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountPciNicDevices(h.device, u32(o)); }, zero(4)},
    {"qzmlDeviceGetTopologyLevel", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetTopologyLevel(h.device, h.peer, as<QzmlDeviceTopologyLevel>(o)); }, kNothing, zero(4)},
    {"qzmlDeviceGetSupportedEventTypes", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceGetSupportedEventTypes(h.device, u64(o)); }, kNothing},
    {"qzmlDeviceCountProcessMemoryUsages", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlDeviceCountProcessMemoryUsages(h.device, u32(o)); }, kNothing},
    {"qzmlGpuGetUtilization", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetUtilization(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetEngineUtilization", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetEngineUtilization(h.gpu, 0, u32(o)); }, zero(4)},
    {"qzmlGpuGetTemperature", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetTemperature(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetTemperatureThreshold", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetTemperatureThreshold(h.gpu, 0, u32(o)); }, zero(4)},
    {"qzmlGpuGetVoltage", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetVoltage(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetClock", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetClock(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetMaxClock", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetMaxClock(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetHWREventCounter", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetHWREventCounter(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetPowerManagementDefaultLimit", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetPowerManagementDefaultLimit(h.gpu, u32(o)); }, zero(4)},
    {"qzmlGpuGetEnforcedPowerLimit", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlGpuGetEnforcedPowerLimit(h.gpu, u32(o)); }, zero(4)},
    {"qzmlMemoryGetTotal", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetTotal(h.memory, u64(o)); }, zero(8)},
    {"qzmlMemoryGetUsed", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetUsed(h.memory, u64(o)); }, zero(8)},
    {"qzmlMemoryGetUtilization", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetUtilization(h.memory, u32(o)); }, kNothing},
    {"qzmlMemoryGetClock", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetClock(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetMaxClock", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetMaxClock(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetBusWidth", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetBusWidth(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetBandwidth", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetBandwidth(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetType", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetType(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetTemperature", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetTemperature(h.memory, u32(o)); }, zero(4)},
    {"qzmlMemoryGetVendor", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetVendor(h.memory, 80, text(o)); }, kNothing},
    {"qzmlMemoryGetEccMode", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetEccMode(h.memory, u32(o), u32(o, 1)); }, zero(8)},
    {"qzmlMemoryGetRetiredPagesCount", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetRetiredPagesCount(h.memory, as<QzmlRetiredPagesCount>(o)); }, zero(8)},
    {"qzmlMemoryGetEccErrorCounter", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlMemoryGetEccErrorCounter(h.memory, 0, 0, 1, u64(o)); }, zero(8)},
    {"qzmlVpuGetClock", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlVpuGetClock(h.vpu, u32(o)); }, zero(4)},
    {"qzmlVpuGetUtilization", [](const Calls &c, const Handles &h, unsigned char *o) { return c.qzmlVpuGetUtilization(h.vpu, as<QzmlVpuUtilization>(o)); }, zero(sizeof(QzmlVpuUtilization))},
};
// clang-format on

// The row of query `name`; the end of the table when there is none.
inline size_t queryIndex(const char *name) {
    return std::find_if(std::begin(kQueries), std::end(kQueries),
                        [&](const Query &q) { return std::strcmp(q.name, name) == 0; }) -
           std::begin(kQueries);
}

// The answer of a query whose driver query failed for want of access.
inline Answer released(const Leaves &leaves) { return Answer{QZML_ERROR_DRIVER_ACCESS, leaves.over(poisoned())}; }

// A library with every GPU of the node open (device, GPU, memory and video
// handles), and the answer of every query on every GPU asked alone.
class ResetNode {
public:
    ResetNode(const Calls &calls, unsigned count) : gpus(count), baseline(count), calls_(calls) {}
    ResetNode(const ResetNode &) = delete;
    ResetNode &operator=(const ResetNode &) = delete;
    ~ResetNode() { close(); }

    void open() {
        ASSERT_EQ(calls_.qzmlLibraryInit(&library), QZML_SUCCESS);
        for (unsigned i = 0; i < gpus.size(); ++i) {
            Handles &h = gpus[i];
            ASSERT_EQ(calls_.qzmlLibraryInitDeviceByIndex(library, i, &h.device), QZML_SUCCESS);
            ASSERT_EQ(calls_.qzmlDeviceInitGpu(h.device, &h.gpu), QZML_SUCCESS);
            ASSERT_EQ(calls_.qzmlDeviceInitMemory(h.device, &h.memory), QZML_SUCCESS);
            ASSERT_EQ(calls_.qzmlDeviceInitVpu(h.device, &h.vpu), QZML_SUCCESS);
        }
        for (unsigned i = 0; i < gpus.size(); ++i) gpus[i].peer = gpus[(i + 1) % gpus.size()].device;
        for (unsigned i = 0; i < gpus.size(); ++i)
            for (const Query &q : kQueries) baseline[i].push_back(ask(q, i));
    }
    void close() {
        if (library != nullptr) {
            EXPECT_EQ(calls_.qzmlLibraryShutDown(library), QZML_SUCCESS);
            library = nullptr;
        }
    }

    const Calls &calls() const { return calls_; }
    unsigned count() const { return static_cast<unsigned>(gpus.size()); }

    Answer ask(const Query &query, unsigned gpu) const {
        Answer answer;
        answer.out = poisoned();
        answer.code = query.call(calls_, gpus[gpu], answer.out.data());
        return answer;
    }
    // The answer of query `name` on `gpu` asked alone.
    const Answer &usual(unsigned gpu, const char *name) const { return baseline.at(gpu).at(queryIndex(name)); }

    // Why `answer` of query `q` on GPU `gpu` breaks the rule, or empty.
    std::string breach(unsigned gpu, size_t q, const Answer &answer) const {
        const Query &query = kQueries[q];
        const Answer &alone = baseline[gpu][q];
        if (answer == alone || answer == released(query.first)) return {};
        if (query.later && answer == released(*query.later)) return {};
        return std::string(query.name) + " on GPU " + std::to_string(gpu) + " answered " + std::to_string(answer.code) +
               (answer.out == poisoned() ? "" : " and wrote") + " instead of " + std::to_string(alone.code) +
               ", or 2 with what a failed query leaves";
    }
    // Every GPU answers every query as it did alone.
    void expectAnswersAsAlone() const {
        for (unsigned i = 0; i < gpus.size(); ++i)
            for (size_t q = 0; q < std::size(kQueries); ++q)
                EXPECT_EQ(ask(kQueries[q], i), baseline[i][q]) << kQueries[q].name << " on GPU " << i;
    }

    QzmlLibrary *library = nullptr;
    std::vector<Handles> gpus;
    std::vector<std::vector<Answer>> baseline;

private:
    const Calls &calls_;
};

// Runs `reset`, the reset of GPU `target`, with what a runner checks around it.
using AroundReset = std::function<void(unsigned target, const std::function<void()> &reset)>;

// Each GPU in turn resets (0), and afterwards every GPU answers every query
// as before.
inline void resetEachGpuInTurn(const ResetNode &node, const AroundReset &around = nullptr) {
    for (unsigned target = 0; target < node.count(); ++target) {
        SCOPED_TRACE("reset of GPU " + std::to_string(target));
        const auto reset = [&] { EXPECT_EQ(node.calls().qzmlDeviceReset(node.gpus[target].device), QZML_SUCCESS); };
        if (around) {
            around(target, reset);
        } else {
            reset();
        }
        node.expectAnswersAsAlone();
    }
}

struct Stress {
    unsigned queryThreads;
    unsigned resetThreads;
    unsigned resetsPerThread;
};

struct StressCounts {
    unsigned long asked = 0;
    unsigned long released = 0;  // answers of 2 where the query alone answers otherwise
};

// Threads query every GPU while others reset GPUs in turn, for a fixed number
// of resets: every answer is the one asked alone, or 2 with what a failed
// query leaves; every reset answers 0, or 2 where another reset held its own
// access released (never with one reset thread).  The first reset runs with
// no other reset beside it.  `onAnswer` is called at each answer, with true
// for an answer of 2 that the query alone does not give.
inline StressCounts queriesWhileResetting(const ResetNode &node, const Stress &stress,
                                          const std::function<void(bool released)> &onAnswer = nullptr) {
    std::atomic<unsigned> resettersLeft{stress.resetThreads};
    std::atomic<bool> firstResetDone{false};
    std::atomic<unsigned long> asked{0}, released{0};
    std::mutex mutex;
    std::vector<std::string> breaches;
    std::vector<QzmlReturn> resetCodes;
    const unsigned gpus = node.count();

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < stress.queryThreads; ++t) {
        threads.emplace_back([&, t] {
            unsigned long n = t;
            // At least one whole pass, then on until the last reset is done.
            for (unsigned long k = 0; k < gpus * std::size(kQueries) || resettersLeft.load() > 0; ++k, n += 7) {
                const unsigned gpu = static_cast<unsigned>(n % gpus);
                const size_t q = (n / gpus) % std::size(kQueries);
                const Answer answer = node.ask(kQueries[q], gpu);
                ++asked;
                const bool metRelease = answer.code == QZML_ERROR_DRIVER_ACCESS && !(answer == node.baseline[gpu][q]);
                if (metRelease) ++released;
                if (onAnswer) onAnswer(metRelease);
                const std::string why = node.breach(gpu, q, answer);
                if (!why.empty()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (breaches.size() < 20) breaches.push_back(why);
                }
            }
        });
    }
    for (unsigned t = 0; t < stress.resetThreads; ++t) {
        threads.emplace_back([&, t] {
            if (t != 0) firstResetDone.wait(false);
            for (unsigned k = 0; k < stress.resetsPerThread; ++k) {
                const QzmlReturn code = node.calls().qzmlDeviceReset(node.gpus[(t + 3 * k) % gpus].device);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    resetCodes.push_back(code);
                }
                if (t == 0 && k == 0) {
                    firstResetDone = true;
                    firstResetDone.notify_all();
                }
            }
            // A thread with no resets lets the others start all the same.
            if (t == 0) {
                firstResetDone = true;
                firstResetDone.notify_all();
            }
            --resettersLeft;
        });
    }
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(breaches, std::vector<std::string>{});
    EXPECT_EQ(resetCodes.size(), stress.resetThreads * stress.resetsPerThread);
    for (QzmlReturn code : resetCodes) {
        if (stress.resetThreads == 1) {
            EXPECT_EQ(code, QZML_SUCCESS);
        } else {
            EXPECT_TRUE(code == QZML_SUCCESS || code == QZML_ERROR_DRIVER_ACCESS) << code;
        }
    }
    node.expectAnswersAsAlone();
    return StressCounts{asked.load(), released.load()};
}

}  // namespace qzreset
