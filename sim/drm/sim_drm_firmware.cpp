// The fake's MSS configuration, semaphores and jobs, and the performance-monitor
// firmware behind them.
//
// Each render node (the file, whoever opens it) has a firmware of its own, which lives
// as long as the fake: a device initialised again on the same node finds it as it was.
// A test writes samples itself (simdrm_push_sample); the simulated node lets time pass
// instead (simdrm_elapse, at every pause of the library, short ones too): every running
// firmware counts one sample per millisecond of it, and writes the samples it counted
// into each of its instances at once, when its start's trigger mode says: one that dumps
// by itself (mode 1) at a pause of a millisecond or more (a reader's shorter pauses,
// between its reads of the instances, let the time pass and write nothing, so that every
// instance of one pass over them reads the same samples) or once ten milliseconds went
// unwritten (a reader that only reads, such as a dumper used alone), one that dumps when
// asked
// (mode 0) at each dump-once job.  The last word of a sample is the GPU's cycles in its
// millisecond (`mhz`, default 1000, times 1000) rounded down to a multiple of 64, every
// other word 1/64 of them.
//
// Assumptions about the real driver and firmware that cannot be checked here: calls
// return 0 on success; start and stop share command 3 and the firmware tells them apart
// by whether it is running; the answer word of a start is written at byte 92 of the block;
// bit 0 of the block's byte 76 is the trigger mode, and a firmware of mode 0 writes its
// samples only when a dump-once job (command 4) asks, all it took since it last wrote;
// samples are written slot by slot (slot = count mod capacity) with the count and the full
// bit in the first word of the instance's ring descriptor, stored after the samples with
// release ordering (the reader loads it with acquire ordering before it copies); a ring is
// never written more than its capacity at once; an instance's samples are its
// stride units (128 bytes each) long, and on a wb2 chip, which is told no stride, 256
// bytes for driver instances 1 and 2 and 512 for the others.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim_drm_control.h"
#include "sim_drm_internal.h"

using namespace simdrm;

namespace {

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

// Writes `count` samples of `stride` bytes into the instance's ring, each by
// `fill(slot)`, and counts them (a count beyond the ring's capacity overruns it: only
// its last samples stay, and the ring is written at most once over).
template <typename Fill>
int writeRing(Instance &in, uint32_t stride, uint64_t count, Fill fill) {
    if (stride == 0 || in.bufferBytes < stride) return -1;
    unsigned char *header = hostOf(in.descriptor, 32);
    unsigned char *buffer = hostOf(in.buffer, in.bufferBytes);
    if (header == nullptr || buffer == nullptr) return -1;
    const uint64_t capacity = in.bufferBytes / stride;
    uint32_t n = loadHeader(header) & 0x7FFFFFFFu;
    const uint64_t written = count < capacity ? count : capacity;
    n += static_cast<uint32_t>(count - written);
    for (uint64_t k = 0; k < written; ++k) {
        fill(buffer + (n % capacity) * stride);
        ++n;
    }
    publishHeader(header, n | (n >= capacity ? 0x80000000u : 0u));
    return 0;
}

int writeSamples(Instance &in, const void *sample, uint32_t stride, uint64_t count) {
    return writeRing(in, stride, count, [&](unsigned char *slot) { std::memcpy(slot, sample, stride); });
}

// Writes the samples of the whole periods the running firmware counted into each of its
// instances at once, allocating nothing; the rest of the time is counted on.
void writeCounted(Firmware &fw) {
    const uint64_t samples = fw.sinceSampleNs / kSamplePeriodNs;
    fw.sinceSampleNs %= kSamplePeriodNs;
    if (samples == 0) return;
    // The board's cycles in the period, rounded down to a multiple of 64: every
    // counter word is 1/64 of them exactly.
    const uint32_t cycles = fw.desc.mhz * static_cast<uint32_t>(kSamplePeriodNs / 1000) / 64 * 64;
    const uint32_t events = cycles / 64;
    for (std::vector<Instance> *list : {&fw.gpuInstances, &fw.mssInstances})
        for (Instance &in : *list) {
            const uint32_t bytes = in.sampleBytes;
            if (bytes < 4) continue;  // no room for the cycles word
            writeRing(in, bytes, samples, [&](unsigned char *slot) {
                for (uint32_t w = 0; w + 4 < bytes; w += 4) set32(slot + w, events);
                set32(slot + bytes - 4, cycles);
            });
        }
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
        fw.dumpsItself = (block[76] & 1u) != 0;
        fw.sinceSampleNs = 0;
        set32(p + 96 + 92, s.startAnswer);
    } else if (command == 3) {
        fw.running = false;
    } else if (command == 4) {
        ++s.dumpOnce;
        if (fw.running && !fw.dumpsItself) writeCounted(fw);
    }
    return 0;
}

}  // namespace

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

// ---- control entry points of the tests: the node's time and the firmware's instances ----

// Lets `nanoseconds` of the node's time pass: every running firmware counts them, and
// a pause of a period or more writes the samples counted so far of each firmware that
// dumps by itself (see the top of this file).
SIM_EXPORT void simdrm_elapse(uint64_t nanoseconds) noexcept try {
    SIM_CONTROL;
    const bool writes = nanoseconds >= kSamplePeriodNs;
    for (auto &entry : st().firmware) {
        Firmware &fw = entry.second;
        if (!fw.running) continue;
        fw.sinceSampleNs += nanoseconds;
        if (fw.dumpsItself && (writes || fw.sinceSampleNs >= kUnwrittenLimitNs)) writeCounted(fw);
    }
} catch (...) {
}

SIM_EXPORT int simdrm_instance_count() noexcept try {
    SIM_CONTROL;
    const Firmware *fw = st().current;
    return fw == nullptr ? 0 : static_cast<int>(fw->gpuInstances.size() + fw->mssInstances.size());
} catch (...) {
    return -1;
}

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
