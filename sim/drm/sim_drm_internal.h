// What the sources of the fake user-mode driver library share: its state, the lock and
// the call records every entry point goes through, and the bytes of the driver's memory.
//
// The library fakes the user-mode GPU driver library and the two DRM helper calls, with a
// fake performance-monitor firmware behind its job submission. Test code: it decodes the
// job and configuration bytes by their documented offsets with its own code.
//   sim_drm_device.cpp    the DRM helper calls, the render nodes, devices and contexts
//   sim_drm_memory.cpp    address ranges, buffer objects and their mappings
//   sim_drm_firmware.cpp  the MSS configuration, semaphores, jobs and the firmware that
//                         writes samples, with the controls that look at its instances
//   sim_drm_records.cpp   the state, the call records and the other controls of the tests
//
// Every entry point holds one lock for its length: the engine may drive two GPUs from
// two threads while the node's time passes on a third.  No entry point lets an exception
// out: every one is a function-try-block, and one that runs out of memory answers -12
// (a control -1, 0 bytes, or nothing).
//
// What it keeps of the calls is bounded: the newest kJobCapacity jobs, the newest
// kSequenceCapacity call names and about kLogBytes of the log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

// Hidden, as every name of the fake but its entry points (sim_drm.map keeps the templates
// instantiated over them out of its dynamic symbols too).
namespace simdrm {

struct PciInfo {
    uint16_t vendorId, deviceId, subvendorId, subdeviceId;
    uint8_t revisionId;
};
struct PlatformInfo {
    char **compatible;
};
struct DrmRecord {
    char **nodes;
    int availableNodes;
    int busType;
    void *busInfo;
    void *deviceInfo;
};
// What one drmGetDevice hands out, freed as a whole by drmFreeDevice.
struct DrmAlloc {
    DrmRecord record{};
    PciInfo pci{};
    PlatformInfo platform{};
    std::vector<std::string> names;
    std::vector<char *> list;
};

// A render node's text, as sim_drm_device.cpp reads it.
struct NodeDesc {
    std::string bus = "pci";
    uint32_t vendor = 0;
    std::vector<std::string> compatible;
    uint32_t chip = 0x401;
    uint32_t cores = 1;
    uint32_t mpx = 0xF;
    uint32_t w56 = 0;
    uint32_t w96 = 0;
    uint32_t mhz = 1000;
};

// A render node, by the file's device and inode numbers.
using NodeKey = std::pair<uint64_t, uint64_t>;

struct Device {
    NodeDesc desc;
    NodeKey node{};
};

// A buffer object's host bytes, zeroed: anonymous pages of their own, which cost
// nothing until they are touched (the engine asks for a megabyte and writes a few
// pages of it, once per start of a monitor), between two inaccessible pages.  Under
// AddressSanitizer the bytes from the object's end to its last page's end are
// poisoned, so that an access past either end is reported as one past a heap block.
class HostBytes {
public:
    explicit HostBytes(uint64_t size);  // std::bad_alloc when the pages cannot be had
    ~HostBytes();
    HostBytes(const HostBytes &) = delete;
    HostBytes &operator=(const HostBytes &) = delete;

    unsigned char *data() const { return data_; }

private:
    unsigned char *base_ = nullptr;
    unsigned char *data_ = nullptr;
    uint64_t size_ = 0, pages_ = 0, length_ = 0;
};

struct Bo {
    explicit Bo(uint64_t bytes) : host(bytes == 0 ? 1 : bytes) {}
    Bo(const Bo &) = delete;
    Bo &operator=(const Bo &) = delete;
    uint64_t size = 0;
    uint64_t alignment = 0;
    uint64_t flags = 0;
    uint32_t domain = 0;
    HostBytes host;  // unmapped with the object
    bool cpuMapped = false;
};
struct Range {
    uint64_t address = 0;
    uint64_t size = 0;
};
struct VmMap {
    Bo *bo;
    uint64_t size;
};

struct Instance {
    uint32_t mss, core, wrapper, instance, group, strideUnits;
    uint64_t descriptor, buffer, bufferBytes;
    uint32_t sampleBytes;  // what the firmware writes per sample
};

// The performance-monitor firmware of one GPU.
struct Firmware {
    NodeDesc desc;
    bool running = false;
    bool dumpsItself = false;  // the start's trigger mode: 1 dumps by itself, 0 when asked (dump once)
    std::vector<Instance> gpuInstances, mssInstances;
    uint64_t sinceSampleNs = 0;  // the time of a running firmware not written as samples yet
};

// The firmware's sample period in the node's time.
constexpr uint64_t kSamplePeriodNs = 1000000;
// A firmware that dumps by itself and met no pause of a period or more writes what it
// counted once this much of it is unwritten: a reader that only reads, 100 us a read,
// sees its samples every hundred reads, and no pass of one C-interface sample over its
// instances (a few dozen reads after a pause of a period) is split by it.
constexpr uint64_t kUnwrittenLimitNs = 10 * kSamplePeriodNs;
// The newest jobs kept for the controls (simdrm_job), and about the log's newest bytes.
constexpr size_t kJobCapacity = 64;
constexpr size_t kLogBytes = 64 * 1024;

struct JobRecord {
    uint32_t command, action, instances, regionLength;
    uint64_t submitSize, kickInfo;
    uint32_t pid, headerValid;
    std::string bytes;
};

struct Failure {
    int rc;
    int skip;
    bool once = false;  // removed after it failed one call
};

// The newest entry-point calls, in order, at most this many.
constexpr size_t kSequenceCapacity = 1024;

struct State {
    std::recursive_mutex mutex;
    std::map<std::string, Failure> failures;
    std::map<std::string, long> calls;
    std::deque<std::string> sequence;
    std::ostringstream log;
    std::map<void *, std::unique_ptr<DrmAlloc>> drm;
    std::map<void *, std::unique_ptr<Device>> devices;
    std::map<void *, std::unique_ptr<Bo>> bos;
    std::map<void *, std::unique_ptr<Range>> ranges;
    std::map<uint64_t, VmMap> vmMaps;  // GPU address -> mapping
    std::map<uint64_t, bool> semaphores;
    uint64_t nextSemaphore = 1;
    uint64_t nextAddress = 0x200000000ull;
    long vmContexts = 0, jobContexts = 0, vaManagers = 0;
    uint32_t startAnswer = 0;
    long dumpOnce = 0;
    std::map<NodeKey, Firmware> firmware;
    Firmware *current = nullptr;  // of the last job or MSS configuration: the one the controls see
    std::deque<JobRecord> jobs;   // the newest kJobCapacity
    std::string mss;
};

// The one state, never destroyed: the engine may call during exit.
State &st();

// Counts the call and tells whether an injected failure applies (its code in rc).
bool failing(const char *call, int &rc);

// What a test runs around every driver call (both null: nothing): the fake's
// own allocations are the driver's, not its caller's.
extern void (*gScopeEnter)();
extern void (*gScopeLeave)();

// Keeps the log to about its newest kLogBytes, cut at a line.
void boundLog() noexcept;

struct CallScope {
    CallScope() : lock(st().mutex) {
        if (gScopeEnter != nullptr) gScopeEnter();
    }
    ~CallScope() {
        boundLog();
        if (gScopeLeave != nullptr) gScopeLeave();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    std::lock_guard<std::recursive_mutex> lock;
};

// What a control entry point of the tests holds.
#define SIM_CONTROL const std::lock_guard<std::recursive_mutex> controlLock_(::simdrm::st().mutex)

// What a driver entry point runs first: it holds the lock, counts the call and answers an
// injected failure.
#define SIM_CALL(name) \
    const ::simdrm::CallScope callScope_; \
    do { \
        int injected_ = 0; \
        if (::simdrm::failing(name, injected_)) { \
            ::simdrm::st().log << name << " failed\n"; \
            return injected_; \
        } \
    } while (0)

inline uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const unsigned char *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
inline void set32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The host bytes behind a GPU address range, or null when it is not mapped whole.
unsigned char *hostOf(uint64_t address, uint64_t length);

}  // namespace simdrm
