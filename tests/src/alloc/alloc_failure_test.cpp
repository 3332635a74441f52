// Memory running out inside a call: every C function of the table in
// c_call_table.h (and the start-up, the shut-down and the look-ups) is called
// on a live library over a simulated node where most of them take their
// success path (richnode::RichNode), with the n-th allocation of the call
// failing, for every n up to the call's own allocation count (for the few
// calls of thousands of allocations, and the start-up past its first 512, for
// every k-th n).  The failing call answers 8 with its outputs as a failure
// leaves them (the caller's 0xA5 poison untouched or cleared to 0, or exactly
// what the same call writes when its driver fails), or exactly the answer of
// the call that nothing failed in; the
// process has the same descriptors open after it as before; and the same call
// answers afterwards exactly as it does when nothing fails: what an
// allocation failure interrupts is neither lost nor left half built (handles,
// caches, kept maps are built again by the next call).  LeakSanitizer checks
// at exit that nothing leaked.
//
// An attempt starts from a library of its own whenever the call keeps
// something from one call to the next, so each allocation of its first, cold
// run (the one that builds the library's caches) is made to fail once.  The
// allocations that the simulated node and the fake user-mode driver make on
// the library's behalf are not counted; those of the log lines are (every
// line is built).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "sdk/log.h"
#include "tests/src/alloc/failing_new.h"
#include "tests/src/alloc/paused_host.h"
#include "tests/src/alloc/rich_node.h"
#include "tests/src/c_call_table.h"

namespace {

using namespace ccall;
using pausedhost::FixedLogStamps;
using pausedhost::LogSink;
using pausedhost::PausedDriverLibrary;
using pausedhost::PausedHost;
using pausedhost::PausedKernel;
using richnode::close;
using richnode::open;
using richnode::RowSetup;
using richnode::setupOf;
using richnode::Target;

// The descriptors the process has open: number and what each names.
std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        char target[512];
        const ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
    }
    closedir(d);
    return fds;
}

// The targets of the descriptors that `after` has and `before` has not.
std::multiset<std::string> addedTargets(const std::map<int, std::string> &before,
                                        const std::map<int, std::string> &after) {
    std::multiset<std::string> added;
    for (const auto &[fd, what] : after) {
        const auto it = before.find(fd);
        if (it == before.end() || it->second != what) added.insert(what);
    }
    return added;
}

// Whether `after` keeps every descriptor of `before` and adds only what the
// unfailed call keeps open too.
bool keepsOnly(const std::map<int, std::string> &before, const std::map<int, std::string> &after,
               const std::multiset<std::string> &kept) {
    for (const auto &[fd, what] : before) {
        const auto it = after.find(fd);
        if (it == after.end() || it->second != what) return false;
    }
    const std::multiset<std::string> added = addedTargets(before, after);
    return std::includes(kept.begin(), kept.end(), added.begin(), added.end());
}

// The descriptors one has open and the other has not.
std::string descriptorChange(const std::map<int, std::string> &before, const std::map<int, std::string> &after) {
    std::string s;
    for (const auto &[fd, what] : after)
        if (before.find(fd) == before.end() || before.at(fd) != what) s += " opened " + std::to_string(fd) + " " + what;
    for (const auto &[fd, what] : before)
        if (after.find(fd) == after.end()) s += " closed " + std::to_string(fd) + " " + what;
    return s;
}

// ---------------------------------------------------------------------------

// What one call answered: its code and the caller's arena.  Every library
// has handles of values of its own: a value shaped as a handle keeps its kind
// alone, the probe's event set and sample are put as names.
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
            word &= ~(uint64_t{0xFFFFFFFFFFFFF} << 4);  // its kind alone: slots go in the order of the calls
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
    // of a PCIe or link measurement is numbered anew by the driver.
    return name == "qzmlEventSetCreate" || name == "qzmlDeviceStartPciePerf" || name == "qzmlDeviceStartQzLinkPerf";
}

bool same(const std::string &name, const Answer &a, const Answer &b) {
    return comparesCodeOnly(name) ? a.code == b.code : a == b;
}

// The outputs as a failure leaves them: untouched, or cleared (a null handle,
// a zero record).
bool untouched(const Answer &a) {
    const unsigned char *bytes = a.bytes.data();
    for (size_t i = 0; i < a.bytes.size(); ++i)
        if (bytes[i] != kPattern && bytes[i] != 0) return false;
    return true;
}

// The bytes in lower-case hex, two digits each.
void appendHex(std::string &s, const unsigned char *bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const size_t at = s.size();
    s.resize(at + 2 * size);
    char *out = s.data() + at;
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
}

// A check's failure: its message.
#define SWEEP_CHECK(ok, message) \
    do { \
        if (!(ok)) ADD_FAILURE() << (message); \
    } while (0)

// ---------------------------------------------------------------------------

// The fake driver library of the running test.
const PausedDriverLibrary *gDriver = nullptr;

// What the firmware has done before a row's call: a sample for the monitor's
// reads.
void prepare(const Row &row) {
    if (gDriver != nullptr && std::strcmp(row.name, "qzmlPfmSampleGet") == 0) gDriver->pushSamples();
}

Answer callRow(const Row &row, Probe &p) {
    prepare(row);
    p.arm(handleOf(p, row.kind));
    const QzmlReturn code = row.call(p);
    return answerOf(code, p);
}

// The call alone is counted.
Answer countedCall(const Row &row, Probe &p, uint64_t *count) {
    prepare(row);
    p.arm(handleOf(p, row.kind));
    failing_new::arm(0);
    const QzmlReturn code = row.call(p);
    *count = failing_new::disarm();
    return answerOf(code, p);
}

// The sweeps are split between kShards tests, which CTest runs side by side:
// each takes every kShards-th row, and the first kHeavyShards of them every
// kHeavyShards-th n of the rows whose calls make thousands of allocations.
constexpr unsigned kShards = 16;

// Rows whose first call makes hundreds or thousands of allocations (address
// patterns compiled, the mediated-device tree read, the monitor's tables
// built), each attempt on a library of its own: each of the first
// kHeavyShards shards takes part of their allocations, at most kHeavyAttempts
// of them, spread over the whole call (a shard's sweep of a row starts with
// two libraries of its own, the failure image's and the reference's).
bool heavyRow(const std::string &name) {
    for (const char *heavy :
         {"qzmlDeviceGetPciDeviceTopology", "qzmlDeviceInitVirtDevice", "qzmlDeviceGetActiveVirtDeviceUuids",
          "qzmlDeviceCountActiveVirtDevices", "qzmlDeviceGetVirtType", "qzmlDeviceGetVgpuId",
          "qzmlDeviceGetAvailVirtTypes", "qzmlDeviceCountAvailVirtTypes", "qzmlDeviceCountAvailVirtDevices",
          "qzmlDeviceStartPfm", "qzmlDeviceReset", "qzmlPfmSampleGet"})
        if (name == heavy) return true;
    return false;
}
constexpr unsigned kHeavyShards = 8;
constexpr uint64_t kHeavyAttempts = 16;

// The figures of one row's sweep.
struct Sweep {
    QzmlReturn plain = QZML_SUCCESS;  // the code of the call that nothing failed in
    uint64_t coldCount = 0;           // allocations of the first call on a fresh library
    uint64_t warmCount = 0;           // of the second call
    uint64_t swept = 0;               // calls made with one allocation failing
    bool shared = false;              // the attempts shared one library
    long long ms = 0;
    std::map<int, uint64_t> codes;  // what the failing calls answered
};

// What the row writes when its driver fails (every request of the call
// answers EIO), on a library of its own; no failure image when the call does
// not fail then.  The same library then makes the call with its driver
// answering, so that what the process keeps for good (function-local tables)
// is made before any count.
std::optional<Answer> failureImage(const Row &row, const RowSetup &setup, PausedKernel &kernel) {
    Probe p;
    if (!open(p, setup)) return std::nullopt;
    prepare(row);
    p.arm(handleOf(p, row.kind));
    kernel.failIoctls = true;
    const QzmlReturn code = row.call(p);
    kernel.failIoctls = false;
    const Answer a = answerOf(code, p);
    callRow(row, p);
    close(p);
    if (code == QZML_SUCCESS) return std::nullopt;
    return a;
}

// The sweep of one row, over n = first, first + step, ...  The failure image
// first, whose library then makes the call as usual, so that what the process
// keeps for good is made before any count.  Then the reference on a
// fresh library: the first call, its allocations, and the second call.  Then
// for each n the call with its n-th allocation failing, and the call again,
// until a call makes fewer than n allocations.  The failing call answers 8
// with the outputs of a failure, or as the first call did; the descriptors
// open after it are those open before it.  The call again answers as the
// first call did; when the failing call already answered as the first call
// (the failure was absorbed), as the second did.  Each attempt has a fresh
// library, except for a row whose second call makes the same allocations and
// answers the same as its first (it keeps nothing from one call to the next):
// its attempts share the reference's library.
Sweep sweepRow(const Row &row, uint64_t first, uint64_t step, PausedKernel &kernel, bool heavy = false) {
    Sweep sweep;
    const std::string name = row.name;
    const RowSetup setup = setupOf(name);
    const auto started = std::chrono::steady_clock::now();
    const std::optional<Answer> failure = failureImage(row, setup, kernel);
    Probe reference;
    if (!open(reference, setup)) {
        ADD_FAILURE() << name << ": no library";
        return sweep;
    }
    const std::map<int, std::string> beforeCold = openDescriptors();
    const Answer cold = countedCall(row, reference, &sweep.coldCount);
    // What the first call opens and keeps (the monitor's engine keeps the
    // GPU's render node from its first start on, whatever the start answers).
    const std::multiset<std::string> kept = addedTargets(beforeCold, openDescriptors());
    const Answer warm = countedCall(row, reference, &sweep.warmCount);
    sweep.plain = cold.code;
    sweep.shared = sweep.coldCount == sweep.warmCount && cold == warm;
    if (!sweep.shared) close(reference);
    if (heavy) {
        // Every step-th allocation of the call, at most kHeavyAttempts of them.
        const uint64_t slices = (sweep.coldCount + step * kHeavyAttempts - 1) / (step * kHeavyAttempts);
        step *= std::max<uint64_t>(1, slices);
        first = 1 + (first - 1) * std::max<uint64_t>(1, slices);
    }

    for (uint64_t n = first;; n += step) {
        Probe fresh;
        if (!sweep.shared && !open(fresh, setup)) {
            ADD_FAILURE() << name << ": no library";
            break;
        }
        Probe &p = sweep.shared ? reference : fresh;
        const Answer &plain = sweep.shared ? warm : cold;
        prepare(row);
        p.arm(handleOf(p, row.kind));
        const std::map<int, std::string> before = openDescriptors();
        failing_new::arm(n);
        const QzmlReturn code = row.call(p);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        const Answer failing = answerOf(code, p);
        const std::map<int, std::string> after = openDescriptors();
        if (!hit) {
            // Fewer than n allocations: the call ran as the reference's did.
            EXPECT_TRUE(same(name, failing, plain)) << name << " unfailed: " << difference(failing, plain);
            EXPECT_TRUE(n > sweep.coldCount && n <= sweep.coldCount + step)
                << name << ": " << n - 1 << " allocations or fewer, the reference's call made " << sweep.coldCount;
            if (!sweep.shared) close(p);
            break;
        }
        ++sweep.swept;
        ++sweep.codes[code];
        const std::string at = name + " allocation " + std::to_string(n) + " failing: ";
        if (!same(name, failing, plain)) {
            const bool failed = code == QZML_ERROR_INSUFFICIENT_MEMORY &&
                                (untouched(failing) || (failure && failing.bytes == failure->bytes));
            SWEEP_CHECK(failed,
                        at + describe(failing) + "; expected 8 with the outputs untouched" +
                            (failure ? " or as a driver failure leaves them (" + describe(*failure) + ")" : "") +
                            ", or the unfailed " + describe(plain));
        }
        SWEEP_CHECK(before == after || keepsOnly(before, after, kept),
                    at + "descriptors" + descriptorChange(before, after));
        const Answer again = callRow(row, p);
        const Answer &expected = same(name, failing, cold) ? warm : cold;
        SWEEP_CHECK(same(name, again, expected), name + " after allocation " + std::to_string(n) + " failed (" +
                                                     describe(failing) + "): " + difference(again, expected));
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
    size_t succeeding = 0;
    uint64_t swept = 0;

    void add(const std::string &name, const Sweep &s) {
        ++rows;
        succeeding += s.plain == QZML_SUCCESS ? 1 : 0;
        swept += s.swept;
        std::string codes;
        for (const auto &[code, times] : s.codes) codes += " " + std::to_string(code) + "x" + std::to_string(times);
        std::printf("  %-48s plain %3d  cold %5llu  warm %5llu  swept %5llu%s %6lld ms, answered%s\n", name.c_str(),
                    s.plain, static_cast<unsigned long long>(s.coldCount), static_cast<unsigned long long>(s.warmCount),
                    static_cast<unsigned long long>(s.swept), s.shared ? " (one library)" : "", s.ms,
                    codes.empty() ? " -" : codes.c_str());
    }
    void print() const {
        std::printf("%zu rows (%zu answer 0 unfailed), %llu calls with one allocation failing\n", rows, succeeding,
                    static_cast<unsigned long long>(swept));
    }
};

// Rows beyond the table's: the look-up by the GPU's own UUID, a device's
// first monitor call (which makes its monitor), and the functions that take no
// handle of the table's kinds.
// clang-format off
const Row kMoreRows[] = {
    {"qzmlDeviceStopPfm (the device's first monitor call)", Kind::Library, [](Probe &p) { return qzmlDeviceStopPfm(p.device); }},
    {"qzmlLibraryInitDeviceByUuid (the GPU's)", Kind::Library, [](Probe &p) { return qzmlLibraryInitDeviceByUuid(p.library, richnode::kParentUuid, p.out<QzmlDevice *>()); }},
    {"qzmlEventSetWait", Kind::Library, [](Probe &p) { return qzmlEventSetWait(p.set, p.out<QzmlEventData>(), 0); }},
    {"qzmlPfmSampleAlloc, qzmlPfmSampleFree", Kind::Library, [](Probe &) {
         QzmlPfmSample *sample = nullptr;
         const QzmlReturn code = qzmlPfmSampleAlloc(&sample);
         if (code != QZML_SUCCESS) return code;
         return qzmlPfmSampleFree(sample);
     }},
};
// clang-format on

// What a library answers about its GPUs, through every look-up.
std::vector<std::string> fingerprint(QzmlLibrary *library) {
    std::vector<std::string> f;
    auto add = [&f](const char *what, QzmlReturn code, const void *data = nullptr, size_t size = 0) {
        std::string line = std::string(what) + " " + std::to_string(code);
        appendHex(line, static_cast<const unsigned char *>(data), size);
        f.push_back(line);
    };
    unsigned count = 0;
    add("count", qzmlLibraryCountDevice(library, &count), &count, sizeof count);
    for (unsigned i = 0; i < count; ++i) {
        QzmlDevice *device = nullptr, *byUuid = nullptr;
        add("by index", qzmlLibraryInitDeviceByIndex(library, i, &device));
        char uuid[96] = {};
        add("uuid", qzmlDeviceGetUUID(device, uuid, sizeof uuid), uuid, sizeof uuid);
        add("by uuid", qzmlLibraryInitDeviceByUuid(library, uuid, &byUuid));
        QzmlPciInfo pci{};
        add("pci", qzmlDeviceGetPciInfo(device, &pci), &pci, sizeof pci);
        f.push_back(device == byUuid ? "one device" : "other devices");
        char name[96] = {};
        add("name", qzmlDeviceGetName(device, name, sizeof name), name, sizeof name);
        QzmlGpu *gpu = nullptr;
        add("gpu", qzmlDeviceInitGpu(device, &gpu));
        unsigned temperature = 0;
        add("temperature", qzmlGpuGetTemperature(gpu, &temperature), &temperature, sizeof temperature);
        QzmlMemory *memory = nullptr;
        add("memory", qzmlDeviceInitMemory(device, &memory));
        unsigned long long used = 0;
        add("used", qzmlMemoryGetUsed(memory, &used), &used, sizeof used);
    }
    for (const char *address : {richnode::kParentAddress, richnode::kPeerAddress}) {
        QzmlDevice *device = nullptr;
        add("by address", qzmlLibraryInitDeviceByPciSbdf(library, address, &device));
    }
    return f;
}

// ---------------------------------------------------------------------------

// The rich node, with the simulated kernel's and the fake driver's
// allocations paused and every log line built.  The parameter is the shard.
class AllocFailure : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.loaded()) << "libdrm_qzgpu.so not found: put <build>/sim/drm/lib in LD_LIBRARY_PATH";
        gDriver = &driver;
        // The process-wide state (the handle key, the registries' first
        // slots) is made before any count.
        Probe p;
        ASSERT_TRUE(open(p));
        close(p);
    }

    void TearDown() override { gDriver = nullptr; }

    PausedDriverLibrary driver;
    richnode::RichNode node;
    PausedHost host;
    FixedLogStamps stamps;
    LogSink sink;
};

TEST_P(AllocFailure, EveryRowAnswers8OrAsUnfailedAndAgainAsBefore) {
    const unsigned shard = GetParam();
    Figures figures;
    std::vector<const Row *> rows;
    for (const Row &row : kRows) rows.push_back(&row);
    for (const Row &row : kMoreRows) rows.push_back(&row);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = *rows[i];
        if (heavyRow(row.name)) {
            if (shard < kHeavyShards)
                figures.add(row.name, sweepRow(row, shard + 1, kHeavyShards, host.kernel(), true));
        } else if (i % kShards == shard)
            figures.add(row.name, sweepRow(row, 1, 1, host.kernel()));
    }
    figures.print();
    EXPECT_GT(LogSink::lines(), 0u);
}

constexpr uint64_t kStartUpWhole = 512;
constexpr uint64_t kStartUpSlice = 8;

// The start-up with its n-th allocation failing answers 8 with *library null,
// or 0; a library it answered 0 for, and the next start-up's, answer as one
// that nothing failed in: every GPU, found by every look-up.  A failed
// start-up leaves no descriptor open.
TEST_P(AllocFailure, StartUpAnswers8AndTheNextOneBuildsTheWholeLibrary) {
    const unsigned shard = GetParam();
    QzmlLibrary *library = nullptr;
    failing_new::arm(0);
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    const uint64_t count = failing_new::disarm();
    const std::vector<std::string> expected = fingerprint(library);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    ASSERT_EQ(expected.front(), "count 0" + std::string("04000000"));
    QzmlLibrary *const poison = reinterpret_cast<QzmlLibrary *>(~uintptr_t{0} / 0xFF * kPattern);

    uint64_t swept = 0;
    std::map<int, uint64_t> codes;  // what the failing start-ups answered
    // Every allocation of the first kStartUpWhole, every kStartUpSlice-th
    // one after them (each attempt is two start-ups of the whole node).
    for (uint64_t n = shard + 1;; n += n <= kStartUpWhole ? kShards : kShards * kStartUpSlice) {
        library = poison;
        const std::map<int, std::string> before = openDescriptors();
        failing_new::arm(n);
        const QzmlReturn code = qzmlLibraryInit(&library);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        if (!hit) {
            EXPECT_EQ(code, QZML_SUCCESS);
            EXPECT_TRUE(n > count && n <= count + kShards * kStartUpSlice)
                << n - 1 << " allocations or fewer, the first made " << count;
            if (code == QZML_SUCCESS) {
                EXPECT_EQ(fingerprint(library), expected);
                EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
            }
            break;
        }
        ++swept;
        ++codes[code];
        const std::string at = "start-up allocation " + std::to_string(n) + " failing: ";
        EXPECT_TRUE(code == QZML_SUCCESS || code == QZML_ERROR_INSUFFICIENT_MEMORY) << at << "code " << code;
        if (code == QZML_SUCCESS) {
            EXPECT_EQ(fingerprint(library), expected) << at << "yet 0";
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        } else {
            SWEEP_CHECK(library == nullptr, at + "code " + std::to_string(code) + " and *library is not null");
            const std::map<int, std::string> after = openDescriptors();
            SWEEP_CHECK(before == after, at + "descriptors" + descriptorChange(before, after));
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

// The last shut-down with open event sets (and, in the second form, a running
// monitor) and its n-th allocation failing answers 8 or 0 and leaves no
// descriptor open once the library is gone; the next start-up answers as one
// that nothing failed in.
void sweepShutDown(bool monitor) {
    QzmlLibrary *library = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    const std::vector<std::string> expected = fingerprint(library);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    const std::map<int, std::string> idle = openDescriptors();

    uint64_t count = 0, swept = 0;
    {
        Probe p;
        ASSERT_TRUE(open(p, {Target::Parent, monitor}));
        qzmlPfmSampleFree(p.sample);
        failing_new::arm(0);
        ASSERT_EQ(qzmlLibraryShutDown(p.library), QZML_SUCCESS);
        count = failing_new::disarm();
    }
    std::map<int, uint64_t> codes;
    for (uint64_t n = 1;; ++n) {
        Probe p;
        ASSERT_TRUE(open(p, {Target::Parent, monitor}));
        qzmlPfmSampleFree(p.sample);
        failing_new::arm(n);
        const QzmlReturn code = qzmlLibraryShutDown(p.library);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        const std::string at = "shut-down allocation " + std::to_string(n) + " failing: ";
        if (hit) {
            ++swept;
            ++codes[code];
            EXPECT_TRUE(code == QZML_SUCCESS || code == QZML_ERROR_INSUFFICIENT_MEMORY) << at << "code " << code;
            // A shut-down that answered 8 is asked again: it shuts down, or
            // the handle is gone already.
            if (code != QZML_SUCCESS) {
                const QzmlReturn second = qzmlLibraryShutDown(p.library);
                EXPECT_TRUE(second == QZML_SUCCESS || second == QZML_ERROR_INVALID_ARGUMENT) << at << "then " << second;
            }
        } else {
            EXPECT_EQ(code, QZML_SUCCESS);
            EXPECT_EQ(n, count + 1) << n - 1 << " allocations or fewer, the first made " << count;
        }
        const std::map<int, std::string> after = openDescriptors();
        SWEEP_CHECK(idle == after, at + "descriptors once the library is gone" + descriptorChange(idle, after));
        QzmlLibrary *again = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&again), QZML_SUCCESS) << at << "then no start-up";
        EXPECT_EQ(fingerprint(again), expected) << at << "then another library";
        EXPECT_EQ(qzmlLibraryShutDown(again), QZML_SUCCESS);
        if (!hit) break;
        if (::testing::Test::HasFailure() && n > count + 16) break;
    }
    std::string answered;
    for (const auto &[code, times] : codes) answered += " " + std::to_string(code) + "x" + std::to_string(times);
    std::printf("shut-down%s: %llu allocations, %llu of them failed, answered%s\n",
                monitor ? " with a running monitor" : "", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(swept), answered.c_str());
}

// ---------------------------------------------------------------------------
// The fixed patterns are compiled once per process, by the first call that
// needs them, and kept.  In a process that has compiled none yet, the first
// start-up and the first type listing, each run again with its n-th
// allocation failing for every n (a pattern's compile among them, until it
// has been kept), answer 8 or as unfailed, and the call that nothing failed
// in answers as in a process where nothing ever failed: a compile that ran
// out of memory is made again, never kept as a pattern that matches nothing.
// What nothing failed in is answered by a child process, so that this one
// compiles nothing before its sweep.
//
// Each sweep stops once every pattern it reaches is kept: when a start-up (or
// the row's call on a new library) that nothing fails in makes, in a child of
// this process, exactly the allocations that the unfailed run counted for it
// in a process that had made it once already (looked at after the first,
// fourth, sixteenth, sixty-fourth... call of the sweep).  From there on every n fails an
// allocation of a call that compiles nothing, as the sweeps of AllocFailure
// do (of the start-up and of every row, in a process with its patterns kept).
// The sweeps are split between kKeptShards tests, each a process of its own,
// which CTest runs side by side: each takes every kKeptShards-th n.
constexpr unsigned kKeptShards = 8;

class KeptPatternFailure : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.loaded()) << "libdrm_qzgpu.so not found: put <build>/sim/drm/lib in LD_LIBRARY_PATH";
        gDriver = &driver;
    }
    void TearDown() override { gDriver = nullptr; }

    // What the unfailed run gives: the lines of the start-up's fingerprint,
    // then of each row's answer, in a process that compiled nothing before;
    // and the allocations of a start-up and of each row's call once they
    // have been made once.
    struct Reference {
        std::vector<std::string> whole;
        std::vector<std::string> plain;
        uint64_t warmStartUp = 0;
        std::vector<uint64_t> warmRows;
    };

    // The library that a row's call is made on: a start-up and the MPC
    // parent, the device of both listings, which ask nothing of the other
    // handles, the event sets or a running monitor that richnode::open adds.
    static bool openForRow(Probe &p) {
        p = Probe();
        return qzmlLibraryInit(&p.library) == QZML_SUCCESS &&
               qzmlLibraryInitDeviceByUuid(p.library, richnode::kParentUuid, &p.device) == QZML_SUCCESS;
    }

    static std::vector<std::string> reference(const std::vector<const Row *> &rows) {
        std::vector<std::string> lines;
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return lines;
        lines = fingerprint(library);
        qzmlLibraryShutDown(library);
        for (const Row *row : rows) {
            Probe p;
            if (!openForRow(p)) return {};
            lines.push_back(text(callRow(*row, p)));
            close(p);
        }
        const uint64_t startUp = countedStartUp();
        if (startUp == 0) return {};
        lines.push_back(std::to_string(startUp));
        for (const Row *row : rows) {
            const uint64_t call = countedRowCall(*row);
            if (call == 0) return {};
            lines.push_back(std::to_string(call));
        }
        return lines;
    }
    static std::string text(const Answer &a) {
        std::string s = std::to_string(a.code) + ":";
        appendHex(s, a.bytes.data(), a.bytes.size());
        return s;
    }
    // The allocations of a start-up that nothing fails in; 0 when it fails.
    static uint64_t countedStartUp() {
        QzmlLibrary *library = nullptr;
        failing_new::arm(0);
        const QzmlReturn code = qzmlLibraryInit(&library);
        const uint64_t count = failing_new::disarm();
        if (code != QZML_SUCCESS) return 0;
        qzmlLibraryShutDown(library);
        return count;
    }
    // The allocations of the row's call on a new library, nothing failing.
    static uint64_t countedRowCall(const Row &row) {
        Probe p;
        if (!openForRow(p)) return 0;
        uint64_t count = 0;
        countedCall(row, p, &count);
        close(p);
        return count;
    }
    // The lines that `write()` gives, given in a child process.
    static std::vector<std::string> inChild(const std::function<std::vector<std::string>()> &write) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string out;
            for (const std::string &line : write()) out += line + "\n";
            for (size_t at = 0; at < out.size();) {
                const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            _exit(0);
        }
        ::close(fds[1]);
        std::string in;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::vector<std::string> lines;
        for (size_t at = 0; at < in.size();) {
            const size_t end = in.find('\n', at);
            lines.push_back(in.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    static Reference referenceInChild(const std::vector<const Row *> &rows) {
        const std::vector<std::string> lines = inChild([&] { return reference(rows); });
        Reference r;
        if (lines.size() < 2 * rows.size() + 2) return r;
        const auto counts = lines.end() - static_cast<long>(rows.size()) - 1;
        const auto answers = counts - static_cast<long>(rows.size());
        r.whole.assign(lines.begin(), answers);
        r.plain.assign(answers, counts);
        r.warmStartUp = std::stoull(*counts);
        for (auto it = counts + 1; it != lines.end(); ++it) r.warmRows.push_back(std::stoull(*it));
        return r;
    }
    // Whether the sweep looks after its `made`-th call whether all is kept:
    // after the first, fourth, sixteenth, sixty-fourth...  A look is an
    // unfailed call in a forked copy of this process, which compiles there
    // what this one has not kept yet: it costs as much as four (a row's call)
    // to thirty (a start-up that fails) calls of the sweep.  A sweep runs on
    // past the point where all is kept at most three times as many calls as
    // it made before it.
    static bool probed(uint64_t made) { return (made & (made - 1)) == 0 && (made & 0x5555555555555555u) != 0; }
    // What `count()` counts run in a child of this process (0: nothing).
    static uint64_t countInChild(uint64_t (*count)(const Row &), const Row &row) {
        const std::vector<std::string> lines = inChild([&] { return std::vector{std::to_string(count(row))}; });
        return lines.size() == 1 ? std::stoull(lines[0]) : 0;
    }

    PausedDriverLibrary driver;
    richnode::RichNode node;
    PausedHost host;
    FixedLogStamps stamps;
    LogSink sink;
};

TEST_P(KeptPatternFailure, FirstCompilesFailingAnswer8AndAreMadeAgain) {
    const unsigned shard = GetParam();
    std::vector<const Row *> rows;
    for (const char *name : {"qzmlDeviceGetAvailVirtTypes", "qzmlDeviceGetActiveVirtDeviceUuids"}) {
        const auto row =
            std::find_if(std::begin(kRows), std::end(kRows), [&](const Row &r) { return r.name == std::string(name); });
        ASSERT_NE(row, std::end(kRows)) << name;
        rows.push_back(&*row);
    }
    const Reference expected = referenceInChild(rows);
    ASSERT_FALSE(expected.whole.empty());
    const std::vector<std::string> &whole = expected.whole;
    ASSERT_EQ(whole.front(), "count 0" + std::string("04000000"));
    const auto startUpCount = [](const Row &) { return countedStartUp(); };

    uint64_t failed = 0, swept = 0, looked = 0;
    for (uint64_t n = shard + 1;; n += kKeptShards) {
        QzmlLibrary *library = nullptr;
        failing_new::arm(n);
        const QzmlReturn code = qzmlLibraryInit(&library);
        const bool hit = failing_new::failed();
        failing_new::disarm();
        const std::string at = "start-up allocation " + std::to_string(n) + " failing: ";
        if (code == QZML_SUCCESS) {
            EXPECT_EQ(fingerprint(library), whole) << at;
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        } else {
            EXPECT_EQ(code, QZML_ERROR_INSUFFICIENT_MEMORY) << at;
            EXPECT_EQ(library, nullptr) << at;
        }
        if (!hit) break;
        ++swept;
        failed += code == QZML_ERROR_INSUFFICIENT_MEMORY ? 1 : 0;
        if (HasFailure()) return;
        if (probed(swept) && (looked = countInChild(startUpCount, *rows[0])) == expected.warmStartUp) {
            // Every pattern of the start-up is kept: the one that nothing
            // fails in answers as in a process where nothing ever failed.
            QzmlLibrary *again = nullptr;
            ASSERT_EQ(qzmlLibraryInit(&again), QZML_SUCCESS) << "after start-up allocation " << n << " failed";
            EXPECT_EQ(fingerprint(again), whole) << "after start-up allocation " << n << " failed";
            EXPECT_EQ(qzmlLibraryShutDown(again), QZML_SUCCESS);
            break;
        }
    }
    EXPECT_GT(failed, 0u);
    std::printf(
        "start-up: %llu start-ups of this shard, %llu of them answered 8; last looked at: %llu allocations, "
        "%llu once made\n",
        static_cast<unsigned long long>(swept), static_cast<unsigned long long>(failed),
        static_cast<unsigned long long>(looked), static_cast<unsigned long long>(expected.warmStartUp));

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = *rows[i];
        const std::string &plain = expected.plain[i];
        uint64_t calls = 0, looked = 0;
        for (uint64_t n = shard + 1;; n += kKeptShards) {
            Probe p;
            ASSERT_TRUE(openForRow(p)) << row.name;
            prepare(row);
            p.arm(handleOf(p, row.kind));
            failing_new::arm(n);
            const QzmlReturn code = row.call(p);
            const bool hit = failing_new::failed();
            failing_new::disarm();
            const Answer answer = answerOf(code, p);
            close(p);
            const std::string at = std::string(row.name) + " allocation " + std::to_string(n) + " failing: ";
            if (!hit) {
                EXPECT_EQ(text(answer), plain) << at << "none did";
                break;
            }
            ++calls;
            EXPECT_TRUE(text(answer) == plain || (code == QZML_ERROR_INSUFFICIENT_MEMORY && untouched(answer)))
                << at << describe(answer);
            if (HasFailure()) return;
            if (probed(calls) && (looked = countInChild(countedRowCall, row)) == expected.warmRows[i]) {
                // Every pattern of the call is kept: the call that nothing
                // fails in answers as in a process where nothing ever failed.
                Probe again;
                ASSERT_TRUE(openForRow(again)) << row.name;
                EXPECT_EQ(text(callRow(row, again)), plain) << row.name << " after allocation " << n << " failed";
                close(again);
                break;
            }
        }
        std::printf("%s: %llu calls of this shard; last looked at: %llu allocations, %llu once made\n", row.name,
                    static_cast<unsigned long long>(calls), static_cast<unsigned long long>(looked),
                    static_cast<unsigned long long>(expected.warmRows[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, KeptPatternFailure, ::testing::Range(0u, kKeptShards));

// A handful of allocations: one test each, no shards.
using AllocFailureAtShutDown = AllocFailure;

TEST_F(AllocFailureAtShutDown, WithOpenEventSetsItAnswers8Or0AndTheLibraryStartsAgain) { sweepShutDown(false); }

TEST_F(AllocFailureAtShutDown, WithARunningMonitorItAnswers8Or0AndTheLibraryStartsAgain) { sweepShutDown(true); }

INSTANTIATE_TEST_SUITE_P(Shard, AllocFailure, ::testing::Range(0u, kShards));

// A call whose body takes a step of another function reports a failure of
// that step as its own: memory running out anywhere in the call reaches the
// one guard of the function the caller called, whose error line names it.
class InnerStepFailure : public AllocFailure {
protected:
    static void take(const char *line, uint32_t) {
        if (std::strstr(line, "failed on an exception") == nullptr) return;
        ++escaped;
        if (std::strstr(line, outer) == nullptr) ++misnamed;
    }

    static inline char outer[96] = {};
    static inline uint64_t escaped = 0, misnamed = 0;
};

TEST_F(InnerStepFailure, TheOuterFunctionReportsIt) {
    // Each calls qzmlDeviceGetProperty, ...GetPciInfo or ...GetIndex on its
    // way (the batch configuration, which does too, is held by its own test
    // of a step that throws).
    const std::vector<std::string> names = {"qzmlDeviceSetMpcMode", "qzmlDeviceGetTopologyLevel",
                                            "qzmlDeviceCountDeviceByTopologyLevel",
                                            "qzmlDeviceGetEventDataByEventType"};
    qzsdk::logger().callback.callback.store(&take);
    for (const std::string &name : names) {
        const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const Row &r) { return r.name == name; });
        ASSERT_NE(row, std::end(kRows)) << name;
        const std::string function = name.substr(0, name.find('#'));
        std::snprintf(outer, sizeof outer, ":%s >> ", function.c_str());
        Probe p;
        ASSERT_TRUE(open(p, setupOf(function)));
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
