// A fake of the user-mode GPU driver library and of the two DRM helper calls, with a fake
// performance-monitor firmware behind its job submission. Test code: it decodes the job
// and configuration bytes by their documented offsets with its own code.
//
// A render node is a regular file whose text describes the GPU with key=value words:
//   bus=pci vendor=<QZ_PCI_VENDOR_ID> | bus=platform compatible=a,qzgpu | bus=usb
//   chip=0x401 cores=2 mpx=0xff w56=N w96=N mhz=N
//
// Each render node (the file, whoever opens it) has a firmware of its own, which lives
// as long as the fake: a device initialised again on the same node finds it as it was.
// A test writes samples itself (simdrm_push_sample); the simulated node lets time pass
// instead (simdrm_elapse): every running firmware counts one sample per millisecond of it,
// and writes the samples it counted into each of its instances at once at a pause of a
// millisecond or more (a reader's shorter pauses, between its reads of the instances,
// let the time pass and write nothing, so that every instance of one pass over them
// reads the same samples): the last word of a sample the GPU's cycles in its millisecond
// (`mhz`, default 1000, times 1000) rounded down to a multiple of 64, every other word
// 1/64 of them.
//
// Assumptions about the real driver and firmware that cannot be checked here: calls
// return 0 on success; start and stop share command 3 and the firmware tells them apart
// by whether it is running; the answer word of a start is written at byte 92 of the block;
// samples are written slot by slot (slot = count mod capacity) with the count and the full
// bit in the first word of the instance's ring descriptor, stored after the samples with
// release ordering (the reader loads it with acquire ordering before it copies); a ring is
// never written more than its capacity at once; an instance's samples are its
// stride units (128 bytes each) long, and on a wb2 chip, which is told no stride, 256
// bytes for driver instances 1 and 2 and 512 for the others.
//
// Every entry point holds one lock for its length: the engine may drive two GPUs from
// two threads while the node's time passes on a third.  No entry point lets an exception
// out: one that runs out of memory answers -12 (a control -1, 0 bytes, or nothing).
//
// What it keeps of the calls is bounded: the newest kJobCapacity jobs, the newest
// kSequenceCapacity call names and about kLogBytes of the log.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_DRM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SIM_DRM_ASAN)
#define SIM_DRM_ASAN 1
#endif
#ifdef SIM_DRM_ASAN
#include <sanitizer/asan_interface.h>
#endif

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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
    explicit HostBytes(uint64_t size) {
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        pages_ = (size + page - 1) / page * page;
        if (pages_ == 0) pages_ = page;
        length_ = pages_ + 2 * page;
        void *base = mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<unsigned char *>(base);
        if (mprotect(base_ + page, pages_, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, length_);
            throw std::bad_alloc();
        }
        data_ = base_ + page;
        size_ = size;
#ifdef SIM_DRM_ASAN
        ASAN_POISON_MEMORY_REGION(data_ + size_, pages_ - size_);
#endif
    }
    ~HostBytes() {
#ifdef SIM_DRM_ASAN
        // The shadow outlives the mapping: what maps these addresses next starts clean.
        ASAN_UNPOISON_MEMORY_REGION(data_ + size_, pages_ - size_);
#endif
        munmap(base_, length_);
    }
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
    std::vector<Instance> gpuInstances, mssInstances;
    uint64_t sinceSampleNs = 0;  // time passed since the last sample of a running firmware
};

// The firmware's sample period in the node's time.
constexpr uint64_t kSamplePeriodNs = 1000000;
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

State &st() {
    static State *s = new State();  // never destroyed: the engine may call during exit
    return *s;
}

// Counts the call and tells whether an injected failure applies (its code in rc).
bool failing(const char *call, int &rc) {
    State &s = st();
    ++s.calls[call];
    if (s.sequence.size() == kSequenceCapacity) s.sequence.pop_front();
    s.sequence.emplace_back(call);
    auto it = s.failures.find(call);
    if (it == s.failures.end()) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    rc = it->second.rc;
    if (it->second.once) s.failures.erase(it);
    return true;
}

// What a test runs around every driver call (both null: nothing): the fake's
// own allocations are the driver's, not its caller's.
void (*gScopeEnter)() = nullptr;
void (*gScopeLeave)() = nullptr;

// Keeps the log to about its newest kLogBytes, cut at a line.  A write that ran out of
// memory left the stream failed: it writes again from here on.
void boundLog() noexcept {
    std::ostringstream &log = st().log;
    log.clear();
    try {
        if (static_cast<size_t>(log.tellp()) <= kLogBytes) return;
        const std::string text = log.str();
        const size_t from = text.find('\n', text.size() - kLogBytes / 2);
        log.str(from == std::string::npos ? std::string() : text.substr(from + 1));
        log.seekp(0, std::ios_base::end);
    } catch (...) {
        log.str(std::string());
    }
}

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

// Every entry point is a function-try-block: an exception its body throws
// (std::bad_alloc) ends in the entry point's answer of failure and never
// crosses the C interface.

// What a control entry point of the tests holds.
#define SIM_CONTROL const std::lock_guard<std::recursive_mutex> controlLock_(st().mutex)

#define SIM_CALL(name) \
    const CallScope callScope_; \
    do { \
        int injected_ = 0; \
        if (failing(name, injected_)) { \
            st().log << name << " failed\n"; \
            return injected_; \
        } \
    } while (0)

// A context or manager handed back by the entry point `call`: one fewer held.
int released(long &held, const char *call) {
    --held;
    st().log << call << "\n";
    return 0;
}

// The buffer object `bo` names, or null.
Bo *findBo(void *bo) {
    const auto it = st().bos.find(bo);
    return it == st().bos.end() ? nullptr : it->second.get();
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const unsigned char *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void set32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t number(const std::string &text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0)); }

NodeDesc readNode(int fd) {
    std::string text;
    char buf[512];
    off_t off = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, off);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
    NodeDesc d;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        auto eq = w.find('=');
        if (eq == std::string::npos) continue;
        std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        if (key == "bus")
            d.bus = value;
        else if (key == "vendor")
            d.vendor = number(value);
        else if (key == "chip")
            d.chip = number(value);
        else if (key == "cores")
            d.cores = number(value);
        else if (key == "mpx")
            d.mpx = number(value);
        else if (key == "w56")
            d.w56 = number(value);
        else if (key == "w96")
            d.w96 = number(value);
        else if (key == "mhz")
            d.mhz = number(value);
        else if (key == "compatible") {
            std::istringstream names(value);
            std::string n;
            while (std::getline(names, n, ','))
                if (!n.empty()) d.compatible.push_back(n);
        }
    }
    return d;
}

// The host bytes behind a GPU address range, or null when it is not mapped whole.
unsigned char *hostOf(uint64_t address, uint64_t length) {
    State &s = st();
    auto it = s.vmMaps.upper_bound(address);
    if (it == s.vmMaps.begin()) return nullptr;
    --it;
    uint64_t off = address - it->first;
    if (off > it->second.size || length > it->second.size - off) return nullptr;
    return it->second.bo->host.data() + off;
}

NodeKey nodeOf(int fd) {
    struct stat sb {};
    if (fstat(fd, &sb) != 0) return {};
    return {static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino)};
}

// The firmware of the GPU behind `dev`, made the one the controls see.
Firmware &firmwareOf(void *dev) {
    State &s = st();
    const auto it = s.devices.find(dev);
    const NodeKey key = it == s.devices.end() ? NodeKey{} : it->second->node;
    Firmware &fw = s.firmware[key];
    if (it != s.devices.end()) fw.desc = it->second->desc;
    s.current = &fw;
    return fw;
}

// Bytes of one sample of an instance: its stride units, or on wb2 (told none) the
// chip's own sizes.
uint32_t sampleBytesOf(const Firmware &fw, uint32_t driverInstance, uint32_t strideUnits) {
    if (strideUnits != 0) return strideUnits * 128;
    if (fw.desc.chip >> 8 == 3) return driverInstance == 1 || driverInstance == 2 ? 256 : 512;
    return 0;
}

Instance *instanceAt(int index) {
    State &s = st();
    if (index < 0 || s.current == nullptr) return nullptr;
    size_t i = static_cast<size_t>(index);
    if (i < s.current->gpuInstances.size()) return &s.current->gpuInstances[i];
    i -= s.current->gpuInstances.size();
    if (i < s.current->mssInstances.size()) return &s.current->mssInstances[i];
    return nullptr;
}

// The ring header word, which the reader reads while the firmware writes: loaded and
// stored whole, the store with release ordering so that the samples it counts are
// written before it (the descriptor is 32-byte aligned in its page).
uint32_t loadHeader(const unsigned char *header) {
    return __atomic_load_n(reinterpret_cast<const uint32_t *>(header), __ATOMIC_RELAXED);
}
void publishHeader(unsigned char *header, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(header), value, __ATOMIC_RELEASE);
}

// Writes `count` samples of `stride` bytes into the instance's ring and counts them (a
// count beyond the ring's capacity overruns it: only its last samples stay, and the ring
// is written at most once over).
int writeSamples(Instance &in, const void *sample, uint32_t stride, uint64_t count) {
    if (stride == 0 || in.bufferBytes < stride) return -1;
    unsigned char *header = hostOf(in.descriptor, 32);
    unsigned char *buffer = hostOf(in.buffer, in.bufferBytes);
    if (header == nullptr || buffer == nullptr) return -1;
    const uint64_t capacity = in.bufferBytes / stride;
    uint32_t n = loadHeader(header) & 0x7FFFFFFFu;
    const uint64_t written = count < capacity ? count : capacity;
    n += static_cast<uint32_t>(count - written);
    for (uint64_t k = 0; k < written; ++k) {
        std::memcpy(buffer + (n % capacity) * stride, sample, stride);
        ++n;
    }
    publishHeader(header, n | (n >= capacity ? 0x80000000u : 0u));
    return 0;
}

// Keeps a record of the job, the newest kJobCapacity of them.
void keepJob(JobRecord &&job) {
    std::deque<JobRecord> &jobs = st().jobs;
    jobs.push_back(std::move(job));
    if (jobs.size() > kJobCapacity) jobs.pop_front();
}

// Decodes one job and plays the firmware's part.  What runs out of memory does so
// before the job has any effect.
int runJob(void *dev, uint64_t address, uint64_t size) {
    State &s = st();
    Firmware &fw = firmwareOf(dev);
    JobRecord job{};
    job.submitSize = size;
    unsigned char *p = hostOf(address, size);
    if (p == nullptr || size < 96 + 104) {
        s.log << "job rejected: not mapped or too short\n";
        return -14;
    }
    job.bytes.assign(reinterpret_cast<char *>(p), size);
    job.headerValid = get32(p + 24) == 1 && get32(p + 28) == 0x66 && get32(p + 40) == 72 && get32(p + 44) == 1 &&
                      get32(p + 72) == 12 && get32(p + 80) == 96;
    job.pid = get32(p + 64);
    job.regionLength = get32(p + 88);
    const unsigned char *block = p + 96;
    job.command = block[8] & 7u;
    job.instances = get32(block + 88);
    job.kickInfo = get64(block + 96);
    const uint64_t bufferBytes = uint64_t(get32(block + 36)) << 12;
    if (!job.headerValid || uint64_t(job.regionLength) + 96 > size ||
        104 + uint64_t(job.instances) * 232 > job.regionLength) {
        s.log << "job rejected: malformed\n";
        keepJob(std::move(job));
        return -22;
    }
    std::vector<Instance> list;
    const uint32_t command = job.command;
    const bool start = command == 3 && !fw.running;
    if (start) {
        list.reserve(job.instances);
        for (uint32_t i = 0; i < job.instances; ++i) {
            const unsigned char *r = block + 104 + 232 * i;
            Instance in{0,
                        get32(r),
                        get32(r + 4),
                        get32(r + 8),
                        get32(r + 12),
                        get32(r + 36),
                        get64(r + 16),
                        get64(r + 24),
                        bufferBytes,
                        sampleBytesOf(fw, get32(r + 8), get32(r + 36))};
            list.push_back(in);
        }
        job.action = s.startAnswer == 0 ? 1 : 0;
    } else if (command == 3) {
        job.action = 2;
    } else if (command == 4) {
        job.action = 3;
    }
    keepJob(std::move(job));
    if (start) {
        fw.gpuInstances = std::move(list);
        fw.running = s.startAnswer == 0;
        fw.sinceSampleNs = 0;
        set32(p + 96 + 92, s.startAnswer);
    } else if (command == 3) {
        fw.running = false;
    } else if (command == 4) {
        ++s.dumpOnce;
    }
    return 0;
}

}  // namespace

// ---- DRM helper calls ------------------------------------------------------------------

SIM_EXPORT int drmGetDevice(int fd, DrmRecord **out) noexcept try {
    SIM_CALL("drmGetDevice");
    NodeDesc d = readNode(fd);
    auto a = std::make_unique<DrmAlloc>();
    if (d.bus == "pci") {
        a->record.busType = 0;
        a->pci.vendorId = static_cast<uint16_t>(d.vendor);
        a->record.deviceInfo = &a->pci;
    } else if (d.bus == "platform") {
        a->record.busType = 2;
        a->names = d.compatible;
        for (auto &n : a->names) a->list.push_back(n.data());
        a->list.push_back(nullptr);
        a->platform.compatible = a->list.data();
        a->record.deviceInfo = &a->platform;
    } else {
        a->record.busType = 1;
    }
    DrmRecord *const record = &a->record;
    st().drm[record] = std::move(a);
    *out = record;
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT void drmFreeDevice(DrmRecord **device) noexcept try {
    const CallScope callScope_;
    // Freed first: the count below may run out of memory.
    if (device != nullptr && *device != nullptr) {
        st().drm.erase(*device);
        *device = nullptr;
    }
    ++st().calls["drmFreeDevice"];
} catch (...) {
}

// ---- device, contexts ------------------------------------------------------------------

SIM_EXPORT int qzgpu_device_initialize(int fd, uint32_t *major, uint32_t *minor, void **dev) noexcept try {
    SIM_CALL("qzgpu_device_initialize");
    auto d = std::make_unique<Device>();
    d->desc = readNode(fd);
    d->node = nodeOf(fd);
    Device *const made = d.get();
    st().devices[made] = std::move(d);
    *major = 1;
    *minor = 0;
    *dev = made;
    st().log << "qzgpu_device_initialize\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_device_deinitialize(void *dev) noexcept try {
    SIM_CALL("qzgpu_device_deinitialize");
    st().log << "qzgpu_device_deinitialize\n";
    return st().devices.erase(dev) == 1 ? 0 : -19;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_query_dev_info(void *dev, void *info) noexcept try {
    SIM_CALL("qzgpu_query_dev_info");
    auto it = st().devices.find(dev);
    if (it == st().devices.end()) return -19;
    const NodeDesc &d = it->second->desc;
    auto *p = static_cast<unsigned char *>(info);
    std::memset(p, 0, 120);
    set32(p + 0, d.chip);
    set32(p + 56, d.w56);
    set32(p + 68, d.cores);
    set32(p + 72, d.mpx);
    p[96] = static_cast<unsigned char>(d.w96);
    p[97] = static_cast<unsigned char>(d.w96 >> 8);
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_vm_context_create(void *, uint64_t *vm) noexcept try {
    SIM_CALL("qzgpu_vm_context_create");
    ++st().vmContexts;
    *vm = 0x7700 + static_cast<uint64_t>(st().vmContexts);
    st().log << "qzgpu_vm_context_create\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_vm_context_destroy(void *, uint64_t) noexcept try {
    SIM_CALL("qzgpu_vm_context_destroy");
    return released(st().vmContexts, "qzgpu_vm_context_destroy");
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_job_context_create_v3(void *, uint64_t, uint32_t kind, uint32_t flags, void **job) noexcept try {
    SIM_CALL("qzgpu_job_context_create_v3");
    ++st().jobContexts;
    *job = reinterpret_cast<void *>(uintptr_t{0x1000});
    st().log << "qzgpu_job_context_create_v3 kind=" << kind << " flags=" << flags << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_job_context_destroy_v3(void *) noexcept try {
    SIM_CALL("qzgpu_job_context_destroy_v3");
    return released(st().jobContexts, "qzgpu_job_context_destroy_v3");
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_vamgr_init_by_heap_name(void *, const char *heap, void **vamgr) noexcept try {
    SIM_CALL("qzgpu_vamgr_init_by_heap_name");
    ++st().vaManagers;
    *vamgr = reinterpret_cast<void *>(uintptr_t{0x2000});
    st().log << "qzgpu_vamgr_init_by_heap_name heap=" << heap << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_vamgrs_free(void *) noexcept try {
    SIM_CALL("qzgpu_vamgrs_free");
    return released(st().vaManagers, "qzgpu_vamgrs_free");
} catch (...) {
    return -12;
}

// ---- memory ----------------------------------------------------------------------------

SIM_EXPORT int qzgpu_va_range_alloc(void *, uint64_t size, uint64_t alignment, uint64_t hint, uint64_t *address,
                                    void **range) noexcept try {
    SIM_CALL("qzgpu_va_range_alloc");
    State &s = st();
    if (alignment == 0) alignment = 1;
    uint64_t a = (s.nextAddress + alignment - 1) / alignment * alignment;
    s.nextAddress = a + size + alignment;  // a gap between ranges
    auto r = std::make_unique<Range>(Range{a, size});
    Range *const made = r.get();
    s.ranges[made] = std::move(r);
    *address = a;
    *range = made;
    s.log << "qzgpu_va_range_alloc size=" << size << " align=" << alignment << " hint=" << hint << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_va_range_free(void *range) noexcept try {
    SIM_CALL("qzgpu_va_range_free");
    st().log << "qzgpu_va_range_free\n";
    return st().ranges.erase(range) == 1 ? 0 : -22;
} catch (...) {
    return -12;
}

struct BoRequest {
    uint64_t size, alignment, flags;
    uint32_t domain, reserved;
};

SIM_EXPORT int qzgpu_bo_alloc(void *, const BoRequest *req, void **bo) noexcept try {
    SIM_CALL("qzgpu_bo_alloc");
    auto b = std::make_unique<Bo>(req->size);
    b->size = req->size;
    b->alignment = req->alignment;
    b->flags = req->flags;
    b->domain = req->domain;
    Bo *const made = b.get();
    st().bos[made] = std::move(b);
    *bo = made;
    st().log << "qzgpu_bo_alloc size=" << req->size << " align=" << req->alignment << " flags=" << req->flags
             << " domain=" << req->domain << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_free(void *bo) noexcept try {
    SIM_CALL("qzgpu_bo_free");
    State &s = st();
    auto it = s.bos.find(bo);
    if (it == s.bos.end()) return -22;
    s.bos.erase(it);
    s.log << "qzgpu_bo_free\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_vm_map(void *bo, uint64_t address, uint64_t size, uint64_t offset, uint64_t vm) noexcept try {
    SIM_CALL("qzgpu_bo_vm_map");
    State &s = st();
    Bo *b = findBo(bo);
    if (b == nullptr || size > b->size) return -22;
    s.vmMaps[address] = VmMap{b, size};
    s.log << "qzgpu_bo_vm_map size=" << size << " offset=" << offset << " vm=" << (vm != 0) << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_vm_unmap(void *, uint64_t, uint64_t address) noexcept try {
    SIM_CALL("qzgpu_bo_vm_unmap");
    st().log << "qzgpu_bo_vm_unmap\n";
    return st().vmMaps.erase(address) == 1 ? 0 : -22;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_cpu_map(void *bo, void **cpu) noexcept try {
    SIM_CALL("qzgpu_bo_cpu_map");
    Bo *b = findBo(bo);
    if (b == nullptr) return -22;
    b->cpuMapped = true;
    *cpu = b->host.data();
    st().log << "qzgpu_bo_cpu_map\n";
    return 0;
} catch (...) {
    return -12;
}

#ifndef SIM_DRM_WITHOUT_CPU_UNMAP
SIM_EXPORT int qzgpu_bo_cpu_unmap(void *bo) noexcept try {
    SIM_CALL("qzgpu_bo_cpu_unmap");
    Bo *b = findBo(bo);
    if (b == nullptr) return -22;
    b->cpuMapped = false;
    st().log << "qzgpu_bo_cpu_unmap\n";
    return 0;
} catch (...) {
    return -12;
}
#endif

// ---- MSS configuration, semaphores, jobs -----------------------------------------------

SIM_EXPORT int qzgpu_pfm_set_mss_config(void *dev, void *, uint32_t size, const void *data) noexcept try {
    SIM_CALL("qzgpu_pfm_set_mss_config");
    State &s = st();
    Firmware &fw = firmwareOf(dev);
    auto *p = static_cast<const unsigned char *>(data);
    s.mss.assign(static_cast<const char *>(data), size);
    s.log << "qzgpu_pfm_set_mss_config size=" << size << "\n";
    if (size < 36) return -22;
    uint32_t n = get32(p + 32);
    if (36 + uint64_t(n) * 36 != size) return -22;
    const uint64_t bufferBytes = uint64_t(get32(p + 20)) << 12;
    std::vector<Instance> list;
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char *r = p + 36 + 36 * i;
        list.push_back(Instance{1, 0, get32(r), get32(r + 4), get32(r + 8), get32(r + 32), get64(r + 12), get64(r + 20),
                                bufferBytes, sampleBytesOf(fw, get32(r + 4), get32(r + 32))});
    }
    fw.mssInstances = std::move(list);
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_semaphore_create(void *, uint64_t *sem) noexcept try {
    SIM_CALL("qzgpu_semaphore_create");
    const uint64_t made = st().nextSemaphore;
    st().semaphores[made] = false;
    ++st().nextSemaphore;
    *sem = made;
    st().log << "qzgpu_semaphore_create\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_semaphore_destroy(void *, uint64_t sem) noexcept try {
    SIM_CALL("qzgpu_semaphore_destroy");
    st().log << "qzgpu_semaphore_destroy\n";
    return st().semaphores.erase(sem) == 1 ? 0 : -22;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_job_submit_v3(void *dev, void *, uint64_t *, uint64_t *, uint32_t waitCount, uint64_t *signalSems,
                                   uint64_t *signalPoints, uint32_t signalCount, void *, void *, uint32_t,
                                   uint64_t jobAddress, uint64_t jobSize, uint32_t, void *, void *) noexcept try {
    SIM_CALL("qzgpu_job_submit_v3");
    State &s = st();
    s.log << "qzgpu_job_submit_v3 wait=" << waitCount << " signal=" << signalCount << " size=" << jobSize << "\n";
    if (signalCount != 1 || signalSems == nullptr || signalPoints == nullptr || s.semaphores.count(*signalSems) == 0)
        return -22;
    int rc = runJob(dev, jobAddress, jobSize);
    if (rc == 0) s.semaphores[*signalSems] = true;
    return rc;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_semaphore_wait(void *, uint64_t *sems, uint64_t *points, uint32_t count,
                                    uint64_t timeoutNs) noexcept try {
    SIM_CALL("qzgpu_semaphore_wait");
    State &s = st();
    s.log << "qzgpu_semaphore_wait count=" << count << " point=" << (points ? *points : 0) << " timeout=" << timeoutNs
          << "\n";
    if (count != 1 || sems == nullptr || s.semaphores.count(*sems) == 0) return -22;
    return s.semaphores[*sems] ? 0 : -62;
} catch (...) {
    return -12;
}

// ---- control entry points of the tests -------------------------------------------------

SIM_EXPORT void simdrm_reset() noexcept try {
    SIM_CONTROL;
    State &s = st();
    s.failures.clear();
    s.calls.clear();
    s.sequence.clear();
    s.log.str("");
    s.startAnswer = 0;
    s.dumpOnce = 0;
    s.firmware.clear();
    s.current = nullptr;
    s.jobs.clear();
    s.mss.clear();
} catch (...) {
}

// Forgets what was kept of the calls (their counts and names, the log and the jobs) and
// keeps everything else: a measure empties them between the calls it counts, so that
// what a call costs the fake does not depend on how many calls came before it.
SIM_EXPORT void simdrm_clear_records() noexcept try {
    SIM_CONTROL;
    State &s = st();
    s.calls.clear();
    s.sequence.clear();
    s.log.str("");
    s.jobs.clear();
} catch (...) {
}

// Lets `nanoseconds` of the node's time pass: every running firmware counts the samples
// of its whole periods in that time, and a pause of a period or more writes the samples
// counted so far (see the top of this file).
SIM_EXPORT void simdrm_elapse(uint64_t nanoseconds) noexcept try {
    SIM_CONTROL;
    const bool writes = nanoseconds >= kSamplePeriodNs;
    std::vector<unsigned char> sample;
    for (auto &entry : st().firmware) {
        Firmware &fw = entry.second;
        if (!fw.running) continue;
        fw.sinceSampleNs += nanoseconds;
        if (!writes) continue;
        const uint64_t samples = fw.sinceSampleNs / kSamplePeriodNs;
        fw.sinceSampleNs %= kSamplePeriodNs;
        if (samples == 0) continue;
        // The board's cycles in the period, rounded down to a multiple of 64: every
        // counter word is 1/64 of them exactly.
        const uint32_t cycles = fw.desc.mhz * static_cast<uint32_t>(kSamplePeriodNs / 1000) / 64 * 64;
        const uint32_t events = cycles / 64;
        for (std::vector<Instance> *list : {&fw.gpuInstances, &fw.mssInstances})
            for (Instance &in : *list) {
                sample.assign(in.sampleBytes, 0);
                for (size_t w = 0; w + 4 < sample.size(); w += 4) set32(&sample[w], events);
                if (!sample.empty()) set32(&sample[sample.size() - 4], cycles);
                writeSamples(in, sample.data(), in.sampleBytes, samples);
            }
    }
} catch (...) {
}

// From now on, the named call succeeds skip more times and then fails with rc;
// rc 0 removes the failure.
SIM_EXPORT void simdrm_fail(const char *call, int rc, int skip) noexcept try {
    SIM_CONTROL;
    if (rc == 0)
        st().failures.erase(call);
    else
        st().failures[call] = Failure{rc, skip};
} catch (...) {
}

// The named call succeeds skip more times, then fails once with rc.
SIM_EXPORT void simdrm_fail_once(const char *call, int rc, int skip) noexcept try {
    SIM_CONTROL;
    st().failures[call] = Failure{rc, skip, true};
} catch (...) {
}

// The entry points called since the last reset (the newest kSequenceCapacity),
// one name a line, in order; the whole length is returned.
SIM_EXPORT size_t simdrm_calls(char *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    std::string text;
    for (const auto &c : st().sequence) text += c + "\n";
    if (buf != nullptr) std::memcpy(buf, text.data(), text.size() < cap ? text.size() : cap);
    return text.size();
} catch (...) {
    return 0;
}

// Runs `enter` before and `leave` after every driver call (null: nothing).
SIM_EXPORT void simdrm_set_call_scope(void (*enter)(), void (*leave)()) noexcept try {
    SIM_CONTROL;
    gScopeEnter = enter;
    gScopeLeave = leave;
} catch (...) {
}

SIM_EXPORT void simdrm_set_start_answer(uint32_t answer) noexcept try {
    SIM_CONTROL;
    st().startAnswer = answer;
} catch (...) {
}

// Live objects and counters: "bo", "range", "vm_map", "cpu_map", "semaphore", "device",
// "drm", "vm_context", "job_context", "va_manager", "running", "dump_once", "jobs",
// or "calls:<entry point>".
SIM_EXPORT long simdrm_count(const char *what) noexcept try {
    SIM_CONTROL;
    State &s = st();
    std::string w = what;
    if (w.rfind("calls:", 0) == 0) {
        auto it = s.calls.find(w.substr(6));
        return it == s.calls.end() ? 0 : it->second;
    }
    if (w == "bo") return static_cast<long>(s.bos.size());
    if (w == "range") return static_cast<long>(s.ranges.size());
    if (w == "vm_map") return static_cast<long>(s.vmMaps.size());
    if (w == "cpu_map") {
        long n = 0;
        for (auto &b : s.bos) n += b.second->cpuMapped ? 1 : 0;
        return n;
    }
    if (w == "semaphore") return static_cast<long>(s.semaphores.size());
    if (w == "device") return static_cast<long>(s.devices.size());
    if (w == "drm") return static_cast<long>(s.drm.size());
    if (w == "vm_context") return s.vmContexts;
    if (w == "job_context") return s.jobContexts;
    if (w == "va_manager") return s.vaManagers;
    if (w == "running") {
        long n = 0;
        for (const auto &f : s.firmware) n += f.second.running ? 1 : 0;
        return n;
    }
    if (w == "dump_once") return s.dumpOnce;
    if (w == "jobs") return static_cast<long>(s.jobs.size());
    return -1;
} catch (...) {
    return -1;
}

SIM_EXPORT size_t simdrm_log(char *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    std::string text = st().log.str();
    if (buf != nullptr) std::memcpy(buf, text.data(), text.size() < cap ? text.size() : cap);
    return text.size();
} catch (...) {
    return 0;
}

SIM_EXPORT int simdrm_instance_count() noexcept try {
    SIM_CONTROL;
    const Firmware *fw = st().current;
    return fw == nullptr ? 0 : static_cast<int>(fw->gpuInstances.size() + fw->mssInstances.size());
} catch (...) {
    return -1;
}

struct SimDrmInstance {
    uint32_t mss, core, driverWrapper, driverInstance, groupWord, strideUnits;
    uint64_t descriptorAddress, bufferAddress, bufferBytes;
};

SIM_EXPORT int simdrm_instance(int index, SimDrmInstance *out) noexcept try {
    SIM_CONTROL;
    Instance *in = instanceAt(index);
    if (in == nullptr) return -1;
    *out = SimDrmInstance{in->mss,         in->core,       in->wrapper, in->instance,   in->group,
                          in->strideUnits, in->descriptor, in->buffer,  in->bufferBytes};
    return 0;
} catch (...) {
    return -1;
}

// Writes one sample of stride bytes into the instance's ring and counts it.
SIM_EXPORT int simdrm_push_sample(int index, const void *sample, uint32_t stride) noexcept try {
    SIM_CONTROL;
    Instance *in = instanceAt(index);
    return in == nullptr ? -1 : writeSamples(*in, sample, stride, 1);
} catch (...) {
    return -1;
}

SIM_EXPORT int simdrm_set_ring_header(int index, uint32_t value) noexcept try {
    SIM_CONTROL;
    Instance *in = instanceAt(index);
    unsigned char *header = in == nullptr ? nullptr : hostOf(in->descriptor, 32);
    if (header == nullptr) return -1;
    publishHeader(header, value);
    return 0;
} catch (...) {
    return -1;
}

SIM_EXPORT int simdrm_job_count() noexcept try {
    SIM_CONTROL;
    return static_cast<int>(st().jobs.size());
} catch (...) {
    return -1;
}

struct SimDrmJob {
    uint32_t command, action, instances, regionLength;
    uint64_t submitSize, kickInfoAddress;
    uint32_t pid, headerValid;
};

SIM_EXPORT int simdrm_job(int index, SimDrmJob *out) noexcept try {
    SIM_CONTROL;
    if (index < 0 || static_cast<size_t>(index) >= st().jobs.size()) return -1;
    const JobRecord &j = st().jobs[static_cast<size_t>(index)];
    *out = SimDrmJob{j.command, j.action, j.instances, j.regionLength, j.submitSize, j.kickInfo, j.pid, j.headerValid};
    return 0;
} catch (...) {
    return -1;
}

SIM_EXPORT size_t simdrm_job_bytes(int index, void *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    if (index < 0 || static_cast<size_t>(index) >= st().jobs.size()) return 0;
    const std::string &b = st().jobs[static_cast<size_t>(index)].bytes;
    if (buf != nullptr) std::memcpy(buf, b.data(), b.size() < cap ? b.size() : cap);
    return b.size();
} catch (...) {
    return 0;
}

SIM_EXPORT size_t simdrm_mss_bytes(void *buf, size_t cap) noexcept try {
    SIM_CONTROL;
    const std::string &b = st().mss;
    if (buf != nullptr) std::memcpy(buf, b.data(), b.size() < cap ? b.size() : cap);
    return b.size();
} catch (...) {
    return 0;
}
