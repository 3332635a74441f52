// The fake's GPU address ranges, buffer objects and their GPU and CPU mappings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>

#include "sim_drm_internal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__; the
// rest of the file tests this one macro for both.
#define SIM_DRM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SIM_DRM_ASAN)
#define SIM_DRM_ASAN 1
#endif
#ifdef SIM_DRM_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace simdrm;

namespace simdrm {

// Reserves the whole span without access and then opens only the middle, which leaves one guard
// page on each side, so running off either end faults. With 4096-byte pages, size 5000 gives
// pages_ 8192 and length_ 16384, and data_ starts 4096 bytes into the mapping.
HostBytes::HostBytes(uint64_t size) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    pages_ = (size + page - 1) / page * page;
    if (pages_ == 0) pages_ = page;
    length_ = pages_ + 2 * page;
    void *base = mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<unsigned char *>(base);
    // A constructor that throws gets no destructor call, so the reservation has to be given back
    // here.
    if (mprotect(base_ + page, pages_, PROT_READ | PROT_WRITE) != 0) {
        munmap(base_, length_);
        throw std::bad_alloc();
    }
    data_ = base_ + page;
    size_ = size;
#ifdef SIM_DRM_ASAN
    // The guard page starts only after the rounded-up pages; poisoning covers the tail before it,
    // 3192 bytes for a size of 5000.
    ASAN_POISON_MEMORY_REGION(data_ + size_, pages_ - size_);
#endif
}

HostBytes::~HostBytes() {
#ifdef SIM_DRM_ASAN
    // The shadow outlives the mapping: what maps these addresses next starts clean.
    ASAN_UNPOISON_MEMORY_REGION(data_ + size_, pages_ - size_);
#endif
    munmap(base_, length_);
}

// Turns a GPU address into a host pointer through the nearest mapping that starts at or below it.
// Null when there is no such mapping or the `length` bytes do not all fit in it.
unsigned char *hostOf(uint64_t address, uint64_t length) {
    State &s = st();
    auto it = s.vmMaps.upper_bound(address);
    if (it == s.vmMaps.begin()) return nullptr;
    --it;
    uint64_t off = address - it->first;
    // Checking `off` first keeps the subtraction from wrapping, and no sum of address and length
    // is formed that could overflow. In a mapping of 0x100 bytes, offset 0xf0 admits a length of
    // 0x10 but not 0x11.
    if (off > it->second.size || length > it->second.size - off) return nullptr;
    return it->second.bo->host.data() + off;
}

}  // namespace simdrm

namespace {

// The buffer object `bo` names, or null.
Bo *findBo(void *bo) {
    const auto it = st().bos.find(bo);
    return it == st().bos.end() ? nullptr : it->second.get();
}

}  // namespace

SIM_EXPORT int qzgpu_va_range_alloc(void *, uint64_t size, uint64_t alignment, uint64_t hint, uint64_t *address,
                                    void **range) noexcept try {
    SIM_CALL("qzgpu_va_range_alloc");
    State &s = st();
    if (alignment == 0) alignment = 1;
    // Rounds up by division, so the alignment need not be a power of two: 0x1001 aligned to 0x1000
    // gives 0x2000. A size of 0x3000 then moves nextAddress to 0x6000.
    uint64_t a = (s.nextAddress + alignment - 1) / alignment * alignment;
    s.nextAddress = a + size + alignment;  // a gap between ranges
    auto r = std::make_unique<Range>(Range{a, size});
    // Taken before the move empties `r`; the same pointer is the map's key and the caller's
    // handle.
    Range *const made = r.get();
    s.ranges[made] = std::move(r);
    *address = a;
    *range = made;
    s.log << "qzgpu_va_range_alloc size=" << size << " align=" << alignment << " hint=" << hint << "\n";
    return 0;
} catch (...) {
    // An exception leaving a noexcept function would end the process, so it becomes an error code
    // here.
    return -12;
}

SIM_EXPORT int qzgpu_va_range_free(void *range) noexcept try {
    SIM_CALL("qzgpu_va_range_free");
    st().log << "qzgpu_va_range_free\n";
    // The handle serves only as a key, so one that is unknown or already freed erases nothing and
    // gets -22.
    return st().ranges.erase(range) == 1 ? 0 : -22;
} catch (...) {
    return -12;
}

// The caller fills this record, so field order and widths are part of the call's interface.
// `reserved` is not read.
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
    // The entry points at the object without owning it, as `bos` does. Mapping an address again
    // replaces its entry.
    s.vmMaps[address] = VmMap{b, size};
    s.log << "qzgpu_bo_vm_map size=" << size << " offset=" << offset << " vm=" << (vm != 0) << "\n";
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_vm_unmap(void *, uint64_t, uint64_t address) noexcept try {
    SIM_CALL("qzgpu_bo_vm_unmap");
    st().log << "qzgpu_bo_vm_unmap\n";
    // Matches only the exact start address of a mapping, not one inside it; the size argument is
    // ignored.
    return st().vmMaps.erase(address) == 1 ? 0 : -22;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_bo_cpu_map(void *bo, void **cpu) noexcept try {
    SIM_CALL("qzgpu_bo_cpu_map");
    Bo *b = findBo(bo);
    if (b == nullptr) return -22;
    // A flag and not a count: after several maps, one unmap clears it. simdrm_count adds up these
    // flags for "cpu_map".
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
