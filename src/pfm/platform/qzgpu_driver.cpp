/*
 * Defines the process-wide function pointers through which the driver library is called, and a
 * table that pairs each pointer's address with its symbol name. A loader can walk the table, look
 * up each name and write the result through the slot, with no code of its own per function. Until
 * that has happened the pointers are null and must not be called. A new entry point needs its
 * declaration, its definition here, a table row and a higher kDriverEntryCount.
 */
#include "src/pfm/platform/qzgpu_driver.h"

extern "C" {
// Null is a constant initialiser, so no static initialiser that runs later can wipe out a pointer
// already bound.
int (*pfn_qzgpu_vamgrs_free)(QzgpuDevice) = nullptr;
int (*pfn_qzgpu_job_context_destroy_v3)(QzgpuJobContext) = nullptr;
int (*pfn_qzgpu_vm_context_destroy)(QzgpuDevice, uint64_t) = nullptr;
int (*pfn_qzgpu_device_deinitialize)(QzgpuDevice) = nullptr;
int (*pfn_qzgpu_query_dev_info)(QzgpuDevice, void *) = nullptr;
int (*pfn_qzgpu_device_initialize)(int, uint32_t *, uint32_t *, QzgpuDevice *) = nullptr;
int (*pfn_qzgpu_vm_context_create)(QzgpuDevice, uint64_t *) = nullptr;
int (*pfn_qzgpu_job_context_create_v3)(QzgpuDevice, uint64_t, uint32_t, uint32_t, QzgpuJobContext *) = nullptr;
int (*pfn_qzgpu_vamgr_init_by_heap_name)(QzgpuDevice, const char *, QzgpuVaManager *) = nullptr;
int (*pfn_qzgpu_pfm_set_mss_config)(QzgpuDevice, QzgpuJobContext, uint32_t, const void *) = nullptr;
int (*pfn_qzgpu_semaphore_create)(QzgpuDevice, uint64_t *) = nullptr;
int (*pfn_qzgpu_job_submit_v3)(QzgpuDevice, QzgpuJobContext, uint64_t *, uint64_t *, uint32_t, uint64_t *, uint64_t *,
                               uint32_t, void *, void *, uint32_t, uint64_t, uint64_t, uint32_t, void *,
                               void *) = nullptr;
int (*pfn_qzgpu_semaphore_wait)(QzgpuDevice, uint64_t *, uint64_t *, uint32_t, uint64_t) = nullptr;
int (*pfn_qzgpu_semaphore_destroy)(QzgpuDevice, uint64_t) = nullptr;
int (*pfn_qzgpu_va_range_alloc)(QzgpuVaManager, uint64_t, uint64_t, uint64_t, uint64_t *, QzgpuVaRange *) = nullptr;
int (*pfn_qzgpu_bo_alloc)(QzgpuDevice, const pfm::proto::QzgpuBoRequest *, QzgpuBufferObject *) = nullptr;
int (*pfn_qzgpu_bo_vm_map)(QzgpuBufferObject, uint64_t, uint64_t, uint64_t, uint64_t) = nullptr;
int (*pfn_qzgpu_bo_cpu_map)(QzgpuBufferObject, void **) = nullptr;
int (*pfn_qzgpu_bo_vm_unmap)(QzgpuBufferObject, uint64_t, uint64_t) = nullptr;
int (*pfn_qzgpu_bo_free)(QzgpuBufferObject) = nullptr;
int (*pfn_qzgpu_va_range_free)(QzgpuVaRange) = nullptr;
int (*pfn_qzgpu_bo_cpu_unmap)(QzgpuBufferObject) = nullptr;
int (*pfn_drmGetDevice)(int, pfm::proto::DrmDevice **) = nullptr;
// The one entry without a result code, so a caller has no failure to check.
void (*pfn_drmFreeDevice)(pfm::proto::DrmDevice **) = nullptr;
}

namespace pfm::proto {

const DriverEntry *driverEntries() {
// QZ_ENTRY(qzgpu_bo_free) gives the address of pfn_qzgpu_bo_free and the string "qzgpu_bo_free",
// so variable and symbol must differ only by the pfn_ prefix. The slot holds the variable's
// address, not its value, and stays right after binding.
#define QZ_ENTRY(n) \
    DriverEntry { reinterpret_cast<void *>(&pfn_##n), #n }
    // A row beyond the count fails to compile, but a missing one leaves a row with null slot and
    // name.
    static const DriverEntry table[kDriverEntryCount] = {
        QZ_ENTRY(qzgpu_vamgrs_free),
        QZ_ENTRY(qzgpu_job_context_destroy_v3),
        QZ_ENTRY(qzgpu_vm_context_destroy),
        QZ_ENTRY(qzgpu_device_deinitialize),
        QZ_ENTRY(qzgpu_query_dev_info),
        QZ_ENTRY(qzgpu_device_initialize),
        QZ_ENTRY(qzgpu_vm_context_create),
        QZ_ENTRY(qzgpu_job_context_create_v3),
        QZ_ENTRY(qzgpu_vamgr_init_by_heap_name),
        QZ_ENTRY(qzgpu_pfm_set_mss_config),
        QZ_ENTRY(qzgpu_semaphore_create),
        QZ_ENTRY(qzgpu_job_submit_v3),
        QZ_ENTRY(qzgpu_semaphore_wait),
        QZ_ENTRY(qzgpu_semaphore_destroy),
        QZ_ENTRY(qzgpu_va_range_alloc),
        QZ_ENTRY(qzgpu_bo_alloc),
        QZ_ENTRY(qzgpu_bo_vm_map),
        QZ_ENTRY(qzgpu_bo_cpu_map),
        QZ_ENTRY(qzgpu_bo_vm_unmap),
        QZ_ENTRY(qzgpu_bo_free),
        QZ_ENTRY(qzgpu_va_range_free),
        QZ_ENTRY(qzgpu_bo_cpu_unmap),
        QZ_ENTRY(drmGetDevice),
        QZ_ENTRY(drmFreeDevice),
    };
#undef QZ_ENTRY
    // The table has static storage and no end marker, so callers stop at kDriverEntryCount.
    return table;
}

}  // namespace pfm::proto
