// The fake's DRM helper calls, devices and contexts.
//
// A render node is a regular file whose text describes the GPU with key=value words:
//   bus=pci vendor=<QZ_PCI_VENDOR_ID> | bus=platform compatible=a,qzgpu | bus=usb
//   chip=0x401 cores=2 mpx=0xff w56=N w96=N mhz=N
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "sim_drm_internal.h"

using namespace simdrm;

namespace {

// Base 0 lets strtoul pick the base from the prefix: "0x401" is hex, "010" is octal 8. Text
// without leading digits gives 0.
uint32_t number(const std::string &text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0)); }

// Reads with pread from offset 0, so the descriptor's own position never moves and the same fd can
// be read again by drmGetDevice and qzgpu_device_initialize.
NodeDesc readNode(int fd) {
    std::string text;
    char buf[512];
    off_t off = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, off);
        // A read error ends the loop just as end of file does. Whatever was gathered is parsed,
        // and empty text leaves the defaults of NodeDesc, such as bus "pci" and chip 0x401.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
    }
    NodeDesc d;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        auto eq = w.find('=');
        // Words without '=' are skipped and unknown keys fall through below. A repeated key
        // overwrites the earlier value, except compatible, which appends.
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
            // Empty names are dropped: "a,,qzgpu" gives two entries.
            while (std::getline(names, n, ','))
                if (!n.empty()) d.compatible.push_back(n);
        }
    }
    return d;
}

NodeKey nodeOf(int fd) {
    struct stat sb {};
    // The zero key is also what firmwareOf uses for a device it does not know.
    if (fstat(fd, &sb) != 0) return {};
    return {static_cast<uint64_t>(sb.st_dev), static_cast<uint64_t>(sb.st_ino)};
}

// A context or manager handed back by the entry point `call`: one fewer held.
int released(long &held, const char *call) {
    // The callers run SIM_CALL first, so an injected failure returns before this and the count
    // stays as it was.
    --held;
    st().log << call << "\n";
    return 0;
}

}  // namespace

// ---- DRM helper calls ------------------------------------------------------------------

SIM_EXPORT int drmGetDevice(int fd, DrmRecord **out) noexcept try {
    SIM_CALL("drmGetDevice");
    NodeDesc d = readNode(fd);
    // The record points into its own DrmAlloc (pci, platform, list). Those pointers hold because
    // the heap object stays put when its unique_ptr moves into the map.
    auto a = std::make_unique<DrmAlloc>();
    if (d.bus == "pci") {
        a->record.busType = 0;
        a->pci.vendorId = static_cast<uint16_t>(d.vendor);
        a->record.deviceInfo = &a->pci;
    } else if (d.bus == "platform") {
        a->record.busType = 2;
        a->names = d.compatible;
        // The list borrows the character data of names, so names must be complete before this loop
        // and unchanged after it.
        for (auto &n : a->names) a->list.push_back(n.data());
        // The null entry ends the array for the reader; with no compatible names it is the only
        // entry.
        a->list.push_back(nullptr);
        a->platform.compatible = a->list.data();
        a->record.deviceInfo = &a->platform;
    } else {
        // Any other bus text lands here, and deviceInfo stays null.
        a->record.busType = 1;
    }
    // Taken before the move empties `a`. This address is also the map key, by which drmFreeDevice
    // finds the allocation.
    DrmRecord *const record = &a->record;
    st().drm[record] = std::move(a);
    *out = record;
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT void drmFreeDevice(DrmRecord **device) noexcept try {
    // SIM_CALL returns an int on an injected failure, which a void function cannot do, so the
    // scope is opened by hand and no failure is injected here.
    const CallScope callScope_;
    // Freed first: the count below may run out of memory.
    if (device != nullptr && *device != nullptr) {
        // A pointer that is not in the map erases nothing.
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
    // The handle is the Device's own address, and the outputs are set only once the map owns it.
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
    // An unknown or already closed handle erases nothing and gets -19. The node's firmware state
    // is kept.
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
    // The caller's buffer must hold at least 120 bytes; those not set below read as zero.
    std::memset(p, 0, 120);
    set32(p + 0, d.chip);
    set32(p + 56, d.w56);
    set32(p + 68, d.cores);
    set32(p + 72, d.mpx);
    // Low byte first, 16 bits only: 0x1234 is stored as 0x34, 0x12.
    p[96] = static_cast<unsigned char>(d.w96);
    p[97] = static_cast<unsigned char>(d.w96 >> 8);
    return 0;
} catch (...) {
    return -12;
}

SIM_EXPORT int qzgpu_vm_context_create(void *, uint64_t *vm) noexcept try {
    SIM_CALL("qzgpu_vm_context_create");
    // The number follows the count held now: the first context is 0x7701, and after its destroy
    // the next is 0x7701 again.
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
    // Each context gets the same fixed handle, so the count alone tells how many are held.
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
    // The argument is ignored: each call takes one manager off the count.
    return released(st().vaManagers, "qzgpu_vamgrs_free");
} catch (...) {
    return -12;
}
