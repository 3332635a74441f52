/*
 * Gives a buffer object both a GPU address and a CPU mapping. alloc reserves an address range,
 * creates the buffer object, maps it into the VM context and then maps it for the CPU; free undoes
 * these in reverse. A non-null cpuAddress is the mark of a complete allocation, so repeated calls
 * to either do nothing.
 */
#include <unistd.h>

#include "src/pfm/platform/platform.h"

namespace pfm::proto {
namespace {
constexpr uint64_t kBoFlags = 15;
}

LinuxMemory::LinuxMemory(LinuxDevice *device, QzgpuVaManager vaManager, uint64_t vmContext, uint64_t size,
                         Domain domain)
    : device_(device), vaManager_(vaManager), vmContext_(vmContext), domain_(domain) {
    this->size = size;
}

LinuxMemory::~LinuxMemory() {
    if (cpuAddress != nullptr) free();
}

uint32_t LinuxMemory::domainCovert(Domain domain) {
    switch (domain) {
    case Domain0: return 1;
    case Domain1: return 2;
    case Domain2: return 4;
    }
    // Any other domain value gets all three bits, 1 | 2 | 4 = 7.
    return 7;
}

uint32_t LinuxMemory::alloc() {
    if (cpuAddress != nullptr) return kPlatOk;
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    // Without this test the rounding below could wrap round to a tiny size. With 4096-byte pages,
    // a size of 5000 becomes 9095 / 4096 * 4096 = 8192.
    if (size > UINT64_MAX - (page - 1)) return kPlatAllocFailed;
    const uint64_t aligned = (size + page - 1) / page * page;

    if (pfn_qzgpu_va_range_alloc(vaManager_, aligned, page, 0, &gpuAddress, &vaRange_) != 0) {
        gpuAddress = 0;
        vaRange_ = nullptr;
        return kPlatAllocFailed;
    }
    QzgpuBoRequest request{aligned, page, kBoFlags, domainCovert(domain_), 0};
    auto releaseRange = [&] {
        pfn_qzgpu_va_range_free(vaRange_);
        vaRange_ = nullptr;
        gpuAddress = 0;
    };
    if (pfn_qzgpu_bo_alloc(device_->deviceHandle(), &request, &bo_) != 0) {
        bo_ = nullptr;
        releaseRange();
        return kPlatAllocFailed;
    }
    auto releaseBo = [&] {
        pfn_qzgpu_bo_free(bo_);
        bo_ = nullptr;
    };
    if (pfn_qzgpu_bo_vm_map(bo_, gpuAddress, aligned, 0, vmContext_) != 0) {
        releaseBo();
        releaseRange();
        return kPlatAllocFailed;
    }
    if (pfn_qzgpu_bo_cpu_map(bo_, &cpuAddress) != 0) {
        cpuAddress = nullptr;
        // The unmap needs gpuAddress, so it must come before the address is cleared, and before
        // the buffer object and its range are released.
        pfn_qzgpu_bo_vm_unmap(bo_, vmContext_, gpuAddress);
        gpuAddress = 0;
        releaseBo();
        releaseRange();
        return kPlatAllocFailed;
    }
    return kPlatOk;
}

uint32_t LinuxMemory::free() {
    // Also covers a failed alloc, which leaves cpuAddress null after releasing its own steps.
    if (cpuAddress == nullptr) return kPlatOk;
    pfn_qzgpu_bo_cpu_unmap(bo_);
    cpuAddress = nullptr;
    pfn_qzgpu_bo_vm_unmap(bo_, vmContext_, gpuAddress);
    gpuAddress = 0;
    pfn_qzgpu_bo_free(bo_);
    bo_ = nullptr;
    pfn_qzgpu_va_range_free(vaRange_);
    vaRange_ = nullptr;
    return kPlatOk;
}

}  // namespace pfm::proto
