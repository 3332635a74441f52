// The project's instruction measure: the figures that callgrind counts the
// same on every run, for scripts/bench-instructions (`make bench-instructions`).
//
//   instruction_counts query NAME library|bare
//       NAME is one of temperature, memory_used, power, utilization,
//       fan_speed, pci_info.  `library` makes kCalls calls of the query on the
//       first GPU of a one-GPU simulated node; `bare` sends kCalls times the
//       very frames one such call sent, captured from the node's request log
//       and replayed straight into the simulated misc node.
//   instruction_counts startup GPUS
//       kStarts start-ups (qzmlLibraryInit) on a node of GPUS GPUs.
//   instruction_counts sample
//       kCalls performance-monitor samples (qzmlPfmSampleGet) of 8 cells
//       (one core) on a simulated WB2, each after the fake firmware wrote one
//       sample into every cell's ring (bench/pfm_node.h).
//   instruction_counts pfm_start GPUS
//       In each of kStarts start-ups of a node of GPUS GPUs, the first monitor
//       start (qzmlDeviceStartPfm, group 1) of every GPU that can monitor,
//       the engine against the fake user-mode driver library; prints how many
//       were counted.
//
// Callgrind counts only between the toggles (run it with
// --collect-atstart=no): the set-up, a warm-up of the same work, the request
// log's clearing, the firmware's writes and the shut-downs stay outside.  Without callgrind the
// toggles do nothing and the program only checks that the work succeeds.
#include <dlfcn.h>
#include <fcntl.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/pfm_node.h"
#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "src/pfm/platform/pfm_host.h"

namespace {

constexpr int kCalls = 1000;
constexpr int kBatch = 250;  // the request log is emptied between batches
constexpr int kWarmUp = 50;
constexpr int kStarts = 2;

struct Handles {
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
};

using Query = QzmlReturn (*)(const Handles &);

QzmlReturn temperature(const Handles &h) {
    unsigned int v = 0;
    return qzmlGpuGetTemperature(h.gpu, &v);
}
QzmlReturn memoryUsed(const Handles &h) {
    unsigned long long v = 0;
    return qzmlMemoryGetUsed(h.memory, &v);
}
QzmlReturn power(const Handles &h) {
    unsigned int v = 0;
    return qzmlDeviceGetPowerUsage(h.device, &v);
}
QzmlReturn utilization(const Handles &h) {
    unsigned int v = 0;
    return qzmlGpuGetUtilization(h.gpu, &v);
}
QzmlReturn fanSpeed(const Handles &h) {
    unsigned int v = 0;
    return qzmlDeviceGetFanSpeed(h.device, 0, &v);
}
QzmlReturn pciInfo(const Handles &h) {
    QzmlPciInfo v;
    return qzmlDeviceGetPciInfo(h.device, &v);
}

struct NamedQuery {
    const char *name;
    Query call;
};
constexpr NamedQuery kQueries[] = {
    {"temperature", temperature}, {"memory_used", memoryUsed}, {"power", power},
    {"utilization", utilization}, {"fan_speed", fanSpeed},     {"pci_info", pciInfo},
};

int fail(const char *what) {
    std::fprintf(stderr, "instruction_counts: %s\n", what);
    return 1;
}

// Runs `work` kCalls times in batches, counted, with `between` untimed after each batch.
template <typename Work, typename Between>
bool counted(Work work, Between between) {
    for (int done = 0; done < kCalls; done += kBatch) {
        bool ok = true;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < kBatch; ++i) ok &= work();
        CALLGRIND_TOGGLE_COLLECT;
        between();
        if (!ok) return false;
    }
    return true;
}

int query(const char *name, bool bare) {
    Query call = nullptr;
    for (const NamedQuery &q : kQueries)
        if (std::strcmp(q.name, name) == 0) call = q.call;
    if (call == nullptr) return fail("no such query");

    qzdemo::SimulatedNode node(1);
    qzbench::quietConsole();
    Handles h;
    if (qzmlLibraryInit(&h.library) != QZML_SUCCESS ||
        qzmlLibraryInitDeviceByIndex(h.library, 0, &h.device) != QZML_SUCCESS ||
        qzmlDeviceInitGpu(h.device, &h.gpu) != QZML_SUCCESS ||
        qzmlDeviceInitMemory(h.device, &h.memory) != QZML_SUCCESS)
        return fail("the library did not open the simulated GPU");
    auto &kernel = node.kernel();
    node.model(0).fans.push_back({40, 2400});  // the board has none of its own
    for (int i = 0; i < kWarmUp; ++i)
        if (call(h) != QZML_SUCCESS) return fail("the query failed");

    // The frames of one call, sent again as they were.
    kernel.clearLog();
    (void)call(h);
    const std::vector<qzsim::Request> sent = kernel.requests();
    kernel.clearLog();
    if (sent.empty()) return fail("the query sent nothing");
    std::vector<qzsim::Bytes> frames;
    for (const qzsim::Request &r : sent) frames.push_back(r.sent);
    const int fd = kernel.open("/dev/qzgpu.0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail("the simulated misc node did not open");
    auto replay = [&] {
        bool ok = true;
        for (size_t i = 0; i < frames.size(); ++i) ok &= kernel.ioctl(fd, sent[i].code, frames[i].data()) == 0;
        return ok;
    };
    for (int i = 0; i < kWarmUp; ++i) replay();

    const bool ok = bare ? counted(replay, [&] { kernel.clearLog(); })
                         : counted([&] { return call(h) == QZML_SUCCESS; }, [&] { kernel.clearLog(); });
    kernel.close(fd);
    qzmlLibraryShutDown(h.library);
    if (!ok) return fail(bare ? "a replayed frame failed" : "the query failed");
    std::printf("%s %s: %d calls, %zu frames a call\n", name, bare ? "bare" : "library", kCalls, frames.size());
    return 0;
}

int startup(unsigned gpus) {
    qzdemo::SimulatedNode node(gpus);
    qzbench::quietConsole();
    for (int i = 0; i <= kStarts; ++i) {  // the first is the warm-up
        QzmlLibrary *library = nullptr;
        if (i > 0) CALLGRIND_TOGGLE_COLLECT;
        const QzmlReturn rc = qzmlLibraryInit(&library);
        if (i > 0) CALLGRIND_TOGGLE_COLLECT;
        unsigned int count = 0;
        if (rc != QZML_SUCCESS || qzmlLibraryCountDevice(library, &count) != QZML_SUCCESS || count != gpus)
            return fail("the library did not find every simulated GPU");
        qzmlLibraryShutDown(library);
        node.kernel().clearLog();
    }
    std::printf("startup %u GPUs: %d start-ups\n", gpus, kStarts);
    return 0;
}

int sample() {
    qzbench::PfmNode node;
    if (const char *failed = node.open(1)) return fail(failed);
    if (node.cells() != 8) return fail("the firmware does not sample 8 cells");
    // The first samples choose the kept counters once; those after them are counted.
    for (int i = 0; i < kWarmUp; ++i) {
        node.pushSamples();
        if (qzmlPfmSampleGet(node.device, node.sample) != QZML_SUCCESS) return fail("a sample failed");
    }
    bool ok = true;
    for (int i = 0; i < kCalls; ++i) {
        node.pushSamples();
        CALLGRIND_TOGGLE_COLLECT;
        ok &= qzmlPfmSampleGet(node.device, node.sample) == QZML_SUCCESS;
        CALLGRIND_TOGGLE_COLLECT;
    }
    if (!ok) return fail("a sample failed");
    std::printf("sample 8 cells: %d samples\n", kCalls);
    return 0;
}

// The fake user-mode driver library's controls, from the copy the engine loads.
struct FakeDriver {
    void (*reset)() = nullptr;
    void (*clearRecords)() = nullptr;

    bool open() {
        void *handle = dlopen(QZ_BENCH_DRIVER_LIBRARY, RTLD_NOW);  // kept open
        if (handle == nullptr) return false;
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "simdrm_reset"));
        clearRecords = reinterpret_cast<void (*)()>(dlsym(handle, "simdrm_clear_records"));
        return reset != nullptr && clearRecords != nullptr;
    }
};

// The first monitor start of every GPU of a new library that can monitor (the node's
// boards repeat every four GPUs, one of each four without a monitor); each is stopped
// and switched to the other group once, uncounted, as a monitoring agent does.
int pfmStart(unsigned gpus) {
    qzdemo::SimulatedNode node(gpus);
    qzbench::quietConsole();
    FakeDriver driver;
    if (!driver.open()) return fail("the fake driver library did not load");
    pfm::host::setDriverLibrary(QZ_BENCH_DRIVER_LIBRARY);
    driver.reset();
    unsigned counted = 0;
    auto start = [&](QzmlDevice *device, unsigned group, bool count) {
        // What the fake and the node kept of earlier calls is dropped, uncounted.
        driver.clearRecords();
        node.kernel().clearLog();
        if (count) CALLGRIND_TOGGLE_COLLECT;
        const QzmlReturn rc = qzmlDeviceStartPfm(device, group);
        if (count) CALLGRIND_TOGGLE_COLLECT;
        if (count && rc == QZML_SUCCESS) ++counted;
        return rc;
    };
    for (int round = 0; round <= kStarts; ++round) {  // the first is the warm-up
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return fail("the library did not start");
        std::vector<QzmlDevice *> devices(gpus);
        for (unsigned i = 0; i < gpus; ++i)
            if (qzmlLibraryInitDeviceByIndex(library, i, &devices[i]) != QZML_SUCCESS)
                return fail("the library did not open every simulated GPU");
        for (QzmlDevice *device : devices) {
            const QzmlReturn rc = start(device, 1, round > 0);
            if (rc == QZML_ERROR_NOT_SUPPORTED) continue;
            if (rc != QZML_SUCCESS || qzmlDeviceStopPfm(device) != QZML_SUCCESS) return fail("a monitor did not start");
            if (start(device, 0, false) != QZML_SUCCESS || qzmlDeviceStopPfm(device) != QZML_SUCCESS)
                return fail("a monitor did not switch its group");
        }
        qzmlLibraryShutDown(library);
    }
    pfm::host::setDriverLibrary("");
    if (counted == 0) return fail("no GPU of the node monitors");
    std::printf("pfm_start %u GPUs: %u starts\n", gpus, counted);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "query") == 0 &&
        (std::strcmp(argv[3], "library") == 0 || std::strcmp(argv[3], "bare") == 0))
        return query(argv[2], std::strcmp(argv[3], "bare") == 0);
    if (argc == 3 && std::strcmp(argv[1], "startup") == 0) {
        const unsigned long gpus = std::strtoul(argv[2], nullptr, 10);
        if (gpus == 0 || gpus > 256) return fail("GPUS is 1 to 256");
        return startup(static_cast<unsigned>(gpus));
    }
    if (argc == 2 && std::strcmp(argv[1], "sample") == 0) return sample();
    if (argc == 3 && std::strcmp(argv[1], "pfm_start") == 0) {
        const unsigned long gpus = std::strtoul(argv[2], nullptr, 10);
        if (gpus == 0 || gpus > 256) return fail("GPUS is 1 to 256");
        return pfmStart(static_cast<unsigned>(gpus));
    }
    std::fprintf(stderr,
                 "usage: instruction_counts query NAME library|bare\n"
                 "       instruction_counts startup GPUS\n"
                 "       instruction_counts sample\n"
                 "       instruction_counts pfm_start GPUS\n");
    return 2;
}
