// The entry points of the user-mode GPU driver library and of the DRM helper calls that
// the engine reaches through it. The library is loaded at run time; every call goes
// through one of the process-wide pfn_ variables below, written at each load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/pfm/perf_counter.h"

namespace pfm::proto {

// Opaque handles of the driver library. The VM context and the semaphore are numbers.
using QzgpuDevice = void *;
using QzgpuJobContext = void *;
using QzgpuVaManager = void *;
using QzgpuBufferObject = void *;
using QzgpuVaRange = void *;

// The buffer-object request of qzgpu_bo_alloc (32 bytes).
struct QzgpuBoRequest {
    uint64_t size;
    uint64_t alignment;
    uint64_t flags;
    uint32_t domain;
    uint32_t reserved;
};
static_assert(sizeof(QzgpuBoRequest) == 32);

// The DRM device description that drmGetDevice hands out, in the helper library's
// public layout (the bus and device information are unions of pointers).
struct DrmPciDeviceInfo {
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t subvendorId;
    uint16_t subdeviceId;
    uint8_t revisionId;
};
struct DrmPlatformDeviceInfo {
    char **compatible;  // null-terminated list
};
struct DrmDevice {
    char **nodes;
    int availableNodes;
    int busType;
    void *busInfo;
    void *deviceInfo;
};
inline constexpr int kDrmBusPci = 0;
inline constexpr int kDrmBusPlatform = 2;

// Size of the record that qzgpu_query_dev_info fills.
inline constexpr size_t kDevInfoBytes = 120;

}  // namespace pfm::proto

extern "C" {
using pfm::proto::QzgpuBufferObject;
using pfm::proto::QzgpuDevice;
using pfm::proto::QzgpuJobContext;
using pfm::proto::QzgpuVaManager;
using pfm::proto::QzgpuVaRange;

PFM_API extern int (*pfn_qzgpu_vamgrs_free)(QzgpuDevice dev);
PFM_API extern int (*pfn_qzgpu_job_context_destroy_v3)(QzgpuJobContext job);
PFM_API extern int (*pfn_qzgpu_vm_context_destroy)(QzgpuDevice dev, uint64_t vm);
PFM_API extern int (*pfn_qzgpu_device_deinitialize)(QzgpuDevice dev);
PFM_API extern int (*pfn_qzgpu_query_dev_info)(QzgpuDevice dev, void *info);
PFM_API extern int (*pfn_qzgpu_device_initialize)(int fd, uint32_t *major, uint32_t *minor, QzgpuDevice *dev);
PFM_API extern int (*pfn_qzgpu_vm_context_create)(QzgpuDevice dev, uint64_t *vm);
PFM_API extern int (*pfn_qzgpu_job_context_create_v3)(QzgpuDevice dev, uint64_t vm, uint32_t kind, uint32_t flags,
                                                      QzgpuJobContext *job);
PFM_API extern int (*pfn_qzgpu_vamgr_init_by_heap_name)(QzgpuDevice dev, const char *heap, QzgpuVaManager *vamgr);
PFM_API extern int (*pfn_qzgpu_pfm_set_mss_config)(QzgpuDevice dev, QzgpuJobContext job, uint32_t size,
                                                   const void *data);
PFM_API extern int (*pfn_qzgpu_semaphore_create)(QzgpuDevice dev, uint64_t *sem);
PFM_API extern int (*pfn_qzgpu_job_submit_v3)(QzgpuDevice dev, QzgpuJobContext job, uint64_t *waitSems,
                                              uint64_t *waitPoints, uint32_t waitCount, uint64_t *signalSems,
                                              uint64_t *signalPoints, uint32_t signalCount, void *reserved0,
                                              void *reserved1, uint32_t reserved2, uint64_t jobAddress,
                                              uint64_t jobSize, uint32_t flags, void *reserved3, void *reserved4);
PFM_API extern int (*pfn_qzgpu_semaphore_wait)(QzgpuDevice dev, uint64_t *sems, uint64_t *points, uint32_t count,
                                               uint64_t timeoutNs);
PFM_API extern int (*pfn_qzgpu_semaphore_destroy)(QzgpuDevice dev, uint64_t sem);
PFM_API extern int (*pfn_qzgpu_va_range_alloc)(QzgpuVaManager vamgr, uint64_t size, uint64_t alignment, uint64_t hint,
                                               uint64_t *gpuAddress, QzgpuVaRange *range);
PFM_API extern int (*pfn_qzgpu_bo_alloc)(QzgpuDevice dev, const pfm::proto::QzgpuBoRequest *req, QzgpuBufferObject *bo);
PFM_API extern int (*pfn_qzgpu_bo_vm_map)(QzgpuBufferObject bo, uint64_t gpuAddress, uint64_t size, uint64_t offset,
                                          uint64_t vm);
PFM_API extern int (*pfn_qzgpu_bo_cpu_map)(QzgpuBufferObject bo, void **cpu);
PFM_API extern int (*pfn_qzgpu_bo_vm_unmap)(QzgpuBufferObject bo, uint64_t vm, uint64_t gpuAddress);
PFM_API extern int (*pfn_qzgpu_bo_free)(QzgpuBufferObject bo);
PFM_API extern int (*pfn_qzgpu_va_range_free)(QzgpuVaRange range);
PFM_API extern int (*pfn_qzgpu_bo_cpu_unmap)(QzgpuBufferObject bo);
PFM_API extern int (*pfn_drmGetDevice)(int fd, pfm::proto::DrmDevice **device);
PFM_API extern void (*pfn_drmFreeDevice)(pfm::proto::DrmDevice **device);
}

namespace pfm::proto {

// One row of the entry-point table: the variable to write and the name to look up.
struct DriverEntry {
    void *slot;  // address of the pfn_ variable
    const char *name;
};
inline constexpr size_t kDriverEntryCount = 24;
// The 24 rows in load order.
const DriverEntry *driverEntries();

}  // namespace pfm::proto
