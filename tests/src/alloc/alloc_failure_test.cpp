// Memory running out inside a call: every C function of the table in
// c_call_table.h (and the start-up, the shut-down and the look-ups) is called
// on a live library over a simulated node with the n-th allocation of the
// call failing, for every n up to the call's own allocation count.  Each call
// answers with a code of the interface, and the same call answers afterwards
// exactly as it does when nothing fails: what an allocation failure interrupts
// is neither lost nor left half built (handles, caches, kept maps are built
// again by the next call).  LeakSanitizer checks at exit that nothing leaked.
//
// An attempt starts from a library of its own whenever the call keeps
// something from one call to the next, so each allocation of its first, cold
// run (the one that builds the library's caches) is made to fail once.  The
// allocations that the simulated node makes on the library's behalf are not
// counted; those of the log lines are (every line is built).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/wrapped_kernel.h"
#include "tests/src/alloc/failing_new.h"
#include "tests/src/c_call_table.h"

namespace {

using namespace ccall;
using qzmp::linux_::FsUse;

// ---------------------------------------------------------------------------
// The simulated kernel and file system answer on the library's thread: their
// allocations are paused, they are no allocations of the library.  The strings
// the view hands back are copied while counting, as a host's own view makes
// them.

class PausedView final : public qzmp::linux_::FsView {
public:
    explicit PausedView(std::shared_ptr<FsView> inner) : inner_(std::move(inner)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        std::string host;
        {
            failing_new::Pause pause;
            host = inner_->toHost(logical, use);
        }
        return std::string(host);
    }
    std::string toLogical(const std::string &hostPath) const override {
        std::string logical;
        {
            failing_new::Pause pause;
            logical = inner_->toLogical(hostPath);
        }
        return std::string(logical);
    }
    int access(const std::string &logical, int mode) const override {
        failing_new::Pause pause;
        return inner_->access(logical, mode);
    }

private:
    std::shared_ptr<FsView> inner_;
};

// The simulated node's kernel calls allocate as the node's, not the library's.
struct PauseDuringCall {
    struct State {};
    PauseDuringCall(State &, qzsim::KernelCall) {}
    failing_new::Pause pause;
};

class PausedPrograms final : public qzmp::linux_::ProgramRunner {
public:
    explicit PausedPrograms(std::shared_ptr<ProgramRunner> inner) : inner_(std::move(inner)) {}
    FILE *start(const std::string &program, const std::vector<std::string> &argv) override {
        failing_new::Pause pause;
        return inner_->start(program, argv);
    }
    int finish(FILE *out) override {
        failing_new::Pause pause;
        return inner_->finish(out);
    }

private:
    std::shared_ptr<ProgramRunner> inner_;
};

// Wraps the host installed when it is made (the simulated node's) and puts it
// back when it goes.
class PausedHost {
public:
    PausedHost() : plain_(qzmp::linux_::detail::currentHost()) {
        qzmp::linux_::detail::HostParts parts;
        if (plain_.fs) parts.fs = std::make_shared<PausedView>(plain_.fs);
        if (plain_.kernel) parts.kernel = std::make_shared<qzsim::WrappedKernel<PauseDuringCall>>(plain_.kernel);
        if (plain_.programs) parts.programs = std::make_shared<PausedPrograms>(plain_.programs);
        qzmp::linux_::detail::installHost(parts);
    }
    ~PausedHost() { qzmp::linux_::detail::installHost(plain_); }
    PausedHost(const PausedHost &) = delete;
    PausedHost &operator=(const PausedHost &) = delete;

private:
    qzmp::linux_::detail::HostParts plain_;
};

// ---------------------------------------------------------------------------
// Every log line is built (the callback target takes all of them), so the
// allocations of the log statements fail too; the callback itself takes the
// line without allocating.  A fixed clock and thread id keep the lines, and so
// the allocation counts, the same from run to run.

class LogSink {
public:
    LogSink() {
        qzsdk::setLogClock([] { return int64_t{1734300000} * 1000000000; });
        qzsdk::setLogThreadId([] { return uint64_t{1}; });
        auto &log = qzsdk::logger();
        log.callback.callback.store(&take);
        log.callback.threshold.store(qzsdk::LOG_TRACE);
    }
    ~LogSink() {
        auto &log = qzsdk::logger();
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
        qzsdk::setLogClock(nullptr);
        qzsdk::setLogThreadId(nullptr);
    }
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    static uint64_t lines() { return count.load(); }

private:
    static void take(const char *, uint32_t) { count.fetch_add(1); }
    static inline std::atomic<uint64_t> count{0};
};

// ---------------------------------------------------------------------------

bool isInterfaceCode(QzmlReturn code) {
    switch (code) {
    case QZML_SUCCESS:
    case QZML_ERROR_DRIVER_NOT_LOADED:
    case QZML_ERROR_DRIVER_ACCESS:
    case QZML_ERROR_INVALID_ARGUMENT:
    case QZML_ERROR_NOT_SUPPORTED:
    case QZML_ERROR_NO_PERMISSION:
    case QZML_ERROR_INSUFFICIENT_SIZE:
    case QZML_ERROR_NOT_FOUND:
    case QZML_ERROR_INSUFFICIENT_MEMORY:
    case QZML_ERROR_DRIVER_TOO_OLD:
    case QZML_ERROR_DRIVER_TOO_NEW:
    case QZML_ERROR_TIMEOUT:
    case QZML_ERROR_IN_USE:
    case QZML_ERROR_UNKNOWN: return true;
    }
    return false;
}

// What one call answered: its code and the caller's arena.  Every library
// has handles of values of its own: the generation field of a value shaped as
// a handle is cleared, the probe's event set and sample are put as names.
struct Answer {
    QzmlReturn code = QZML_SUCCESS;
    std::vector<unsigned char> bytes;
    bool operator==(const Answer &) const = default;
};

bool handleShaped(uint64_t word) {
    const uint64_t kind = (word >> 56) & 0xF;
    return (word >> 60) == 0xA && kind >= 1 && kind <= 6 && (word & 0xF) == 0;
}

Answer answerOf(QzmlReturn code, const Probe &p) {
    Answer a{code, p.arena()};
    const uint64_t set = reinterpret_cast<uintptr_t>(p.set);
    const uint64_t sample = reinterpret_cast<uintptr_t>(p.sample);
    for (size_t at = 0; at + sizeof(uint64_t) <= a.bytes.size(); at += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, a.bytes.data() + at, sizeof word);
        if (handleShaped(word))
            word &= ~(uint64_t{0xFFFFFFFF} << 24);
        else if (word != 0 && word == set)
            word = 0x5345540000000000u;  // "SET"
        else if (word != 0 && word == sample)
            word = 0x53414d504c450000u;  // "SAMPLE"
        std::memcpy(a.bytes.data() + at, &word, sizeof word);
    }
    return a;
}

std::string describe(const Answer &a) {
    std::string s = "code " + std::to_string(a.code);
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.bytes[i] == kPattern) continue;
        s += ", first byte written at " + std::to_string(i);
        break;
    }
    return s;
}

// Where two answers differ.
std::string difference(const Answer &a, const Answer &b) {
    if (a.code != b.code) return "code " + std::to_string(a.code) + ", expected " + std::to_string(b.code);
    for (size_t i = 0; i < a.bytes.size() && i < b.bytes.size(); ++i) {
        if (a.bytes[i] == b.bytes[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "code %d, byte %zu is 0x%02x, expected 0x%02x", a.code, i, a.bytes[i],
                      b.bytes[i]);
        return text;
    }
    return "code " + std::to_string(a.code) + ", the same bytes";
}

// Rows whose answer legitimately differs between calls on libraries in the
// same state: only their codes are compared.
bool comparesCodeOnly(const std::string &name) {
    // Each call makes a new event set, at an address of its own; each start
    // of a PCIe measurement is numbered anew by the driver.
    return name == "qzmlEventSetCreate" || name == "qzmlDeviceStartPciePerf";
}

bool same(const std::string &name, const Answer &a, const Answer &b) {
    return comparesCodeOnly(name) ? a.code == b.code : a == b;
}

Answer callRow(const Row &row, Probe &p) {
    p.arm(handleOf(p, row.kind));
    const QzmlReturn code = row.call(p);
    return answerOf(code, p);
}

// The call alone is counted.
Answer countedCall(const Row &row, Probe &p, uint64_t *count) {
    p.arm(handleOf(p, row.kind));
    failing_new::arm(0);
    const QzmlReturn code = row.call(p);
    *count = failing_new::disarm();
    return answerOf(code, p);
}

// A library with live handles of every kind, an event set and a sample.
bool open(Probe &p) {
    p = Probe();
    if (qzmlLibraryInit(&p.library) != QZML_SUCCESS) return false;
    return qzmlLibraryInitSystem(p.library, &p.system) == QZML_SUCCESS &&
           qzmlLibraryInitDeviceByIndex(p.library, 0, &p.device) == QZML_SUCCESS &&
           qzmlDeviceInitGpu(p.device, &p.gpu) == QZML_SUCCESS &&
           qzmlDeviceInitMemory(p.device, &p.memory) == QZML_SUCCESS &&
           qzmlDeviceInitVpu(p.device, &p.vpu) == QZML_SUCCESS &&
           qzmlEventSetCreate(p.library, &p.set) == QZML_SUCCESS && qzmlPfmSampleAlloc(&p.sample) == QZML_SUCCESS;
}

void close(Probe &p) {
    if (p.sample != nullptr) qzmlPfmSampleFree(p.sample);
    if (p.set != nullptr) qzmlEventSetFree(p.library, p.set);
    if (p.library != nullptr) qzmlLibraryShutDown(p.library);
    p = Probe();
}

// The sweeps are split between kShards tests, which CTest runs side by side:
// each takes every kShards-th row, and every kShards-th n of the rows whose
// calls make thousands of allocations.
constexpr unsigned kShards = 8;

// Rows that compile two address patterns per call, about 2000 allocations
// each.
bool splitRow(const std::string &name) { return name == "qzmlDeviceGetPciDeviceTopology"; }

// The figures of one row's sweep.
struct Sweep {
    uint64_t coldCount = 0;  // allocations of the first call on a fresh library
    uint64_t warmCount = 0;  // of the second call
    uint64_t swept = 0;      // calls made with one allocation failing
    bool shared = false;     // the attempts shared one library
    long long ms = 0;
    std::map<int, uint64_t> codes;  // what the failing calls answered
};

// The sweep of one row, over n = first, first + step, ...  A call on a
// library of its own first, so that what the process keeps for good
// (function-local tables) is made before any count.  Then the reference on a
// fresh library: the first call, its allocations, and the second call.  Then
// for each n the call with its n-th allocation failing, and the call again,
// until a call makes fewer than n allocations.  The call again answers as the
// first call did; when the failing call already answered as the first call
// (the failure was absorbed), as the second did.  Each attempt has a fresh
// library, except for a row whose second call makes the same allocations and
// answers the same as its first (it keeps nothing from one call to the next):
// its attempts share the reference's library.
Sweep sweepRow(const Row &row, uint64_t first, uint64_t step) {
    Sweep sweep;
    const std::string name = row.name;
    const auto started = std::chrono::steady_clock::now();
    Probe reference;
    if (!open(reference)) {
        ADD_FAILURE() << name << ": no library";
        return sweep;
    }
    callRow(row, reference);
    close(reference);
    if (!open(reference)) {
        ADD_FAILURE() << name << ": no library";
        return sweep;
    }
    const Answer cold = countedCall(row, reference, &sweep.coldCount);
    const Answer warm = countedCall(row, reference, &sweep.warmCount);
    sweep.shared = sweep.coldCount == sweep.warmCount && cold == warm;
    if (!sweep.shared) close(reference);

    for (uint64_t n = first;; n += step) {
        Probe fresh;
        if (!sweep.shared && !open(fresh)) {
            ADD_FAILURE() << name << ": no library";
            break;
        }
        Probe &p = sweep.shared ? reference : fresh;
        p.arm(handleOf(p, row.kind));
        failing_new::arm(n);
        const QzmlReturn code = row.call(p);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        const Answer failing = answerOf(code, p);
        if (!hit) {
            // Fewer than n allocations: the call ran as the reference's did.
            const Answer &expected = sweep.shared ? warm : cold;
            EXPECT_TRUE(same(name, failing, expected)) << name << " unfailed: " << difference(failing, expected);
            EXPECT_TRUE(n > sweep.coldCount && n <= sweep.coldCount + step)
                << name << ": " << n - 1 << " allocations or fewer, the reference's call made " << sweep.coldCount;
            if (!sweep.shared) close(p);
            break;
        }
        ++sweep.swept;
        ++sweep.codes[code];
        EXPECT_TRUE(isInterfaceCode(code)) << name << " allocation " << n << " failing: code " << code;
        const Answer after = callRow(row, p);
        const Answer &expected = same(name, failing, cold) ? warm : cold;
        EXPECT_TRUE(same(name, after, expected)) << name << " after allocation " << n << " failed ("
                                                 << describe(failing) << "): " << difference(after, expected);
        if (!sweep.shared) close(p);
        if (::testing::Test::HasFailure() && n > sweep.coldCount + 16 * step) break;  // no endless sweep on a fault
    }
    if (sweep.shared) close(reference);
    sweep.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return sweep;
}

struct Figures {
    size_t rows = 0;
    uint64_t swept = 0;

    void add(const std::string &name, const Sweep &s) {
        ++rows;
        swept += s.swept;
        std::string codes;
        for (const auto &[code, times] : s.codes) codes += " " + std::to_string(code) + "x" + std::to_string(times);
        std::printf("  %-48s cold %5llu  warm %5llu  swept %5llu%s %6lld ms, answered%s\n", name.c_str(),
                    static_cast<unsigned long long>(s.coldCount), static_cast<unsigned long long>(s.warmCount),
                    static_cast<unsigned long long>(s.swept), s.shared ? " (one library)" : "", s.ms,
                    codes.empty() ? " -" : codes.c_str());
    }
    void print() const {
        std::printf("%zu rows, %llu calls with one allocation failing\n", rows, static_cast<unsigned long long>(swept));
    }
};

// The GPU's own UUID, for the look-up that finds it.
std::string gUuid;

// Rows beyond the table's: the look-up by the GPU's own UUID, and the
// functions that take no handle of the table's kinds.
// clang-format off
const Row kMoreRows[] = {
    {"qzmlLibraryInitDeviceByUuid (the GPU's)", Kind::Library, [](Probe &p) { return qzmlLibraryInitDeviceByUuid(p.library, gUuid.c_str(), p.out<QzmlDevice *>()); }},
    {"qzmlEventSetWait", Kind::Library, [](Probe &p) { return qzmlEventSetWait(p.set, p.out<QzmlEventData>(), 0); }},
    {"qzmlPfmSampleAlloc, qzmlPfmSampleFree", Kind::Library, [](Probe &) {
         QzmlPfmSample *sample = nullptr;
         const QzmlReturn code = qzmlPfmSampleAlloc(&sample);
         if (code != QZML_SUCCESS) return code;
         return qzmlPfmSampleFree(sample);
     }},
};
// clang-format on

// What a library answers about its GPU, through every look-up.
std::vector<std::string> fingerprint(QzmlLibrary *library) {
    std::vector<std::string> f;
    auto add = [&f](const char *what, QzmlReturn code, const void *data = nullptr, size_t size = 0) {
        std::string line = std::string(what) + " " + std::to_string(code);
        const auto *bytes = static_cast<const unsigned char *>(data);
        char hex[4];
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            line += hex;
        }
        f.push_back(line);
    };
    unsigned count = 0;
    add("count", qzmlLibraryCountDevice(library, &count), &count, sizeof count);
    QzmlDevice *device = nullptr, *byUuid = nullptr, *bySbdf = nullptr;
    add("by index", qzmlLibraryInitDeviceByIndex(library, 0, &device));
    add("by uuid", qzmlLibraryInitDeviceByUuid(library, gUuid.c_str(), &byUuid));
    add("by address", qzmlLibraryInitDeviceByPciSbdf(library, kPciAddress, &bySbdf));
    f.push_back(device == byUuid && device == bySbdf ? "one device" : "other devices");
    char name[96] = {};
    add("name", qzmlDeviceGetName(device, name, sizeof name), name, sizeof name);
    char uuid[96] = {};
    add("uuid", qzmlDeviceGetUUID(device, uuid, sizeof uuid), uuid, sizeof uuid);
    QzmlPciInfo pci{};
    add("pci", qzmlDeviceGetPciInfo(device, &pci), &pci, sizeof pci);
    QzmlGpu *gpu = nullptr;
    add("gpu", qzmlDeviceInitGpu(device, &gpu));
    unsigned temperature = 0;
    add("temperature", qzmlGpuGetTemperature(gpu, &temperature), &temperature, sizeof temperature);
    QzmlMemory *memory = nullptr;
    add("memory", qzmlDeviceInitMemory(device, &memory));
    unsigned long long used = 0;
    add("used", qzmlMemoryGetUsed(memory, &used), &used, sizeof used);
    return f;
}

// ---------------------------------------------------------------------------

// One simulated GPU, as the hostile test has it, with the simulated kernel's
// allocations paused and every log line built.  The parameter is the shard.
class AllocFailure : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        gUuid = node.uuid(0);
        // The process-wide state (the handle key, the registries' first
        // slots) is made before any count.
        Probe p;
        ASSERT_TRUE(open(p));
        close(p);
    }

    qzdemo::SimulatedNode node{1};
    PausedHost host;
    LogSink sink;
};

TEST_P(AllocFailure, EveryRowAnswersACodeAndAgainAsBefore) {
    const unsigned shard = GetParam();
    Figures figures;
    std::vector<const Row *> rows;
    for (const Row &row : kRows) rows.push_back(&row);
    for (const Row &row : kMoreRows) rows.push_back(&row);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = *rows[i];
        if (splitRow(row.name))
            figures.add(row.name, sweepRow(row, shard + 1, kShards));
        else if (i % kShards == shard)
            figures.add(row.name, sweepRow(row, 1, 1));
    }
    figures.print();
    EXPECT_GT(LogSink::lines(), 0u);
}

// The start-up with its n-th allocation failing answers a code; a library it
// answered 0 for, and the next start-up's, answer as one that nothing failed
// in: the whole GPU, found by every look-up.
TEST_P(AllocFailure, StartUpAnswersACodeAndTheNextOneBuildsTheWholeLibrary) {
    const unsigned shard = GetParam();
    QzmlLibrary *library = nullptr;
    failing_new::arm(0);
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    const uint64_t count = failing_new::disarm();
    const std::vector<std::string> expected = fingerprint(library);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    ASSERT_EQ(expected.front(), "count 0" + std::string("01000000"));

    uint64_t swept = 0;
    std::map<int, uint64_t> codes;  // what the failing start-ups answered
    for (uint64_t n = shard + 1;; n += kShards) {
        library = nullptr;
        failing_new::arm(n);
        const QzmlReturn code = qzmlLibraryInit(&library);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        if (!hit) {
            EXPECT_EQ(code, QZML_SUCCESS);
            EXPECT_TRUE(n > count && n <= count + kShards)
                << n - 1 << " allocations or fewer, the first made " << count;
            if (code == QZML_SUCCESS) {
                EXPECT_EQ(fingerprint(library), expected);
                EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
            }
            break;
        }
        ++swept;
        ++codes[code];
        EXPECT_TRUE(isInterfaceCode(code)) << "allocation " << n << " failing: code " << code;
        if (code == QZML_SUCCESS) {
            EXPECT_EQ(fingerprint(library), expected) << "allocation " << n << " failing, yet 0";
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
        QzmlLibrary *again = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&again), QZML_SUCCESS) << "after allocation " << n << " failed (" << code << ")";
        EXPECT_EQ(fingerprint(again), expected) << "after allocation " << n << " failed (" << code << ")";
        EXPECT_EQ(qzmlLibraryShutDown(again), QZML_SUCCESS);
        if (HasFailure() && n > count + 16 * kShards) break;
    }
    std::string answered;
    for (const auto &[code, times] : codes) answered += " " + std::to_string(code) + "x" + std::to_string(times);
    std::printf("start-up: %llu allocations, %llu of them failed in this shard, answered%s\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(swept), answered.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shard, AllocFailure, ::testing::Range(0u, kShards));

// A call whose body takes a step of another function reports a failure of
// that step as its own: memory running out anywhere in the call reaches the
// one guard of the function the caller called, whose error line names it.
class InnerStepFailure : public ::testing::Test {
protected:
    static void take(const char *line, uint32_t) {
        if (std::strstr(line, "failed on an exception") == nullptr) return;
        ++escaped;
        if (std::strstr(line, outer) == nullptr) ++misnamed;
    }

    qzdemo::SimulatedNode node{1};
    PausedHost host;
    LogSink sink;
    static inline char outer[96] = {};
    static inline uint64_t escaped = 0, misnamed = 0;
};

TEST_F(InnerStepFailure, TheOuterFunctionReportsIt) {
    // Each calls qzmlDeviceGetProperty, ...GetPciInfo or ...GetIndex on its
    // way.
    const std::vector<std::string> names = {"qzmlDeviceSetMpcMode", "qzmlLibrarySetMpcConfigurationInBatch#devices",
                                            "qzmlDeviceGetTopologyLevel", "qzmlDeviceCountDeviceByTopologyLevel",
                                            "qzmlDeviceGetEventDataByEventType"};
    qzsdk::logger().callback.callback.store(&take);
    for (const std::string &name : names) {
        const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const Row &r) { return r.name == name; });
        ASSERT_NE(row, std::end(kRows)) << name;
        const std::string function = name.substr(0, name.find('#'));
        std::snprintf(outer, sizeof outer, ":%s >> ", function.c_str());
        Probe p;
        ASSERT_TRUE(open(p));
        callRow(*row, p);  // what a first call builds is built
        escaped = misnamed = 0;
        for (uint64_t n = 1;; ++n) {
            p.arm(handleOf(p, row->kind));
            failing_new::arm(n);
            row->call(p);
            const bool hit = failing_new::failed();
            failing_new::disarm();
            if (!hit) break;
        }
        EXPECT_GT(escaped, 0u) << name;
        EXPECT_EQ(misnamed, 0u) << name << ": " << misnamed << " of " << escaped << " lines name another function";
        close(p);
    }
}

}  // namespace
