/*
 * Opens one GPU device node and holds the driver handles built on it: device, VM context, job
 * context and address manager. init must succeed before jobs are submitted or memory is allocated,
 * and the driver entry points must have been bound before that. Each handle depends on earlier
 * ones, so both a failed init and the destructor release them in an order that keeps the device
 * alive until last. LinuxMemory objects borrow these handles and must be freed before the device
 * is destroyed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "src/pfm/platform/host_order_bytes.h"
#include "src/pfm/platform/pfm_host.h"
#include "src/pfm/platform/platform.h"

namespace pfm::proto {
namespace {

constexpr uint32_t kJobContextKind = 7;
constexpr uint64_t kJobTimeoutNs = 2000000000u;  // a job completes within 2 seconds

uint32_t lowBits(uint32_t n) {
    if (n == 0) return 0;
    // Shifting a 32-bit value by 32 is undefined in C++, so a full mask is returned directly.
    // Below that, n = 8 gives 0x100 - 1 = 0xFF.
    if (n >= 32) return 0xFFFFFFFFu;
    return (1u << n) - 1u;
}

}  // namespace

LinuxDevice::LinuxDevice(const char *path, const DeviceInfo &info) : info_(info), path_(path) {}

LinuxDevice::~LinuxDevice() {
    // An init that failed has already released everything, so there is nothing to undo without
    // this flag.
    if (!initialized_) return;
    pfn_qzgpu_vamgrs_free(device_);
    vaManager_ = nullptr;
    pfn_qzgpu_job_context_destroy_v3(jobContext_);
    jobContext_ = nullptr;
    pfn_qzgpu_vm_context_destroy(device_, vmContext_);
    vmContext_ = 0;
    pfn_qzgpu_device_deinitialize(device_);
    device_ = nullptr;
    close(fd_);
    fd_ = -1;
    properties_.reset();
    initialized_ = false;
}

uint32_t LinuxDevice::init() {
    if (initialized_) return kPlatOk;
    fd_ = open(host::mapPath(path_, host::PathUse::Device).c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        fd_ = -1;
        return kPlatOpenFailed;
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    // Records how far the setup got: 4 once the device is initialized, 5 with the VM context, 6
    // with the job context. The address manager comes last and needs no number, as nothing after
    // it can fail.
    int step = 3;
    if (pfn_qzgpu_device_initialize(fd_, &major, &minor, &device_) == 0) {
        step = 4;
        if (pfn_qzgpu_vm_context_create(device_, &vmContext_) == 0) {
            step = 5;
            if (pfn_qzgpu_job_context_create_v3(device_, vmContext_, kJobContextKind, 0, &jobContext_) == 0) {
                step = 6;
                if (pfn_qzgpu_vamgr_init_by_heap_name(device_, "General", &vaManager_) == 0) {
                    initialized_ = true;
                    return kPlatOk;
                }
            }
        }
    }
    // Undo what the failed step left behind, newest first.
    if (step >= 6) {
        pfn_qzgpu_job_context_destroy_v3(jobContext_);
        jobContext_ = nullptr;
    }
    if (step >= 5) {
        pfn_qzgpu_vm_context_destroy(device_, vmContext_);
        vmContext_ = 0;
    }
    if (step >= 4) {
        pfn_qzgpu_device_deinitialize(device_);
        device_ = nullptr;
    }
    // The descriptor is open on every path that arrives here. The members are then reset whatever
    // the step, so that init can be tried again.
    close(fd_);
    fd_ = -1;
    device_ = nullptr;
    vmContext_ = 0;
    jobContext_ = nullptr;
    vaManager_ = nullptr;
    return kPlatOpenFailed;
}

uint32_t LinuxDevice::getProperties(DeviceProperties &out) {
    if (!initialized_) return kPlatNotInitialized;
    // The first successful query is kept until the device is destroyed. A failed one is not, so
    // the next call asks the driver again.
    if (properties_) {
        out = *properties_;
        return kPlatOk;
    }
    unsigned char info[kDevInfoBytes] = {};
    if (pfn_qzgpu_query_dev_info(device_, info) != 0) return kPlatQueryFailed;
    DeviceProperties p{};
    p.chipId = getHostU32(info, 0);
    p.infoWord96 = getHostU16(info, 96);
    p.coreCount = getHostU32(info, 68);
    p.infoWord56 = getHostU32(info, 56);
    if (p.chipId > 0x6FF) {
        p.archType = 0;
        p.mpxMask = 0;
    } else {
        // The bits above the low byte give the type: chip id 0x301 gives 3. The limit of 0x6FF
        // keeps the result between 0 and 6.
        p.archType = p.chipId >> 8;
        // Type 3 has its mask computed from the core count, so 2 cores give lowBits(8) = 0xFF.
        // Higher types take it from the driver's record, and lower ones have none.
        if (p.archType == 3)
            p.mpxMask = lowBits((4u * p.coreCount) & 0xFFu);  // four MPX units on every core
        else if (p.archType > 3)
            p.mpxMask = getHostU32(info, 72);
        else
            p.mpxMask = 0;
    }
    properties_ = std::make_unique<DeviceProperties>(p);
    out = p;
    return kPlatOk;
}

uint32_t LinuxDevice::setMssConfigs(const void *data, uint32_t size) {
    return pfn_qzgpu_pfm_set_mss_config(device_, jobContext_, size, data) != 0 ? kPlatMssRefused : kPlatOk;
}

// Runs one job and blocks until it has finished or the timeout expires. The buffer must already be
// allocated, as its GPU address is 0 before that. A semaphore made for this job alone is signalled
// at point 1 on completion, and the wait is for that same point. kPlatWaitFailed therefore does
// not show that the job has stopped using the buffer.
uint32_t LinuxDevice::submit(IMemory *jobBuffer) {
    uint64_t semaphore = 0;
    uint64_t point = 1;
    if (pfn_qzgpu_semaphore_create(device_, &semaphore) != 0) return kPlatSubmitFailed;
    if (pfn_qzgpu_job_submit_v3(device_, jobContext_, nullptr, nullptr, 0, &semaphore, &point, 1, nullptr, nullptr, 0,
                                jobBuffer->gpuAddress, jobBuffer->size, 0, nullptr, nullptr) != 0) {
        pfn_qzgpu_semaphore_destroy(device_, semaphore);
        return kPlatSubmitFailed;
    }
    uint32_t rc = kPlatOk;
    if (pfn_qzgpu_semaphore_wait(device_, &semaphore, &point, 1, kJobTimeoutNs) != 0) rc = kPlatWaitFailed;
    // Released on a failed or timed-out wait as well.
    pfn_qzgpu_semaphore_destroy(device_, semaphore);
    return rc;
}

// Nothing is needed at device level to start, stop or reset the monitor.
uint32_t LinuxDevice::startPfm() { return kPlatOk; }
uint32_t LinuxDevice::stopPfm() { return kPlatOk; }
uint32_t LinuxDevice::resetPfmConfig() { return kPlatOk; }

uint32_t LinuxDevice::createMemory(IMemory *&out, uint64_t size, IMemory::Domain domain) {
    // Only the object is made here; it has no addresses until alloc is called on it.
    out = new LinuxMemory(this, vaManager_, vmContext_, size, domain);
    return kPlatOk;
}

uint32_t LinuxDevice::destroyMemory(IMemory *memory) {
    delete memory;
    return kPlatOk;
}

uint32_t IDevice::createAndAllocMemory(IMemory *&out, uint64_t size, IMemory::Domain domain) {
    // Held in a local so that `out` is set only when the memory is ready for use; after a failure
    // the caller has nothing to release.
    IMemory *memory = nullptr;
    uint32_t rc = createMemory(memory, size, domain);
    if (rc != kPlatOk) return rc;
    rc = memory->alloc();
    if (rc != kPlatOk) {
        destroyMemory(memory);
        return rc;
    }
    out = memory;
    return kPlatOk;
}

uint32_t IDevice::destroyAndFreeMemory(IMemory *memory) {
    if (memory != nullptr) memory->free();
    return destroyMemory(memory);
}

}  // namespace pfm::proto
