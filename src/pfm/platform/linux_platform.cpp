#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "src/pfm/platform/pfm_host.h"
#include "src/pfm/platform/platform.h"

#ifndef QZ_PCI_VENDOR_ID
#error "QZ_PCI_VENDOR_ID must name the family's PCI vendor id"
#endif

namespace pfm::proto {
namespace {

constexpr const char *kPfmDriDir = "/dev/dri";
constexpr const char *kRenderPrefix = "renderD";
constexpr size_t kRenderPrefixLen = 7;

// Leading-digits conversion of the text after "renderD"; an out-of-range number saturates.
int32_t renderNumberOf(const char *digits) {
    long long v = std::strtoll(digits, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool belongsToFamily(const DrmDevice *dev) {
    if (dev->busType == kDrmBusPci) {
        auto *pci = static_cast<const DrmPciDeviceInfo *>(dev->deviceInfo);
        return pci != nullptr && pci->vendorId == static_cast<uint16_t>(QZ_PCI_VENDOR_ID);
    }
    if (dev->busType == kDrmBusPlatform) {
        auto *plat = static_cast<const DrmPlatformDeviceInfo *>(dev->deviceInfo);
        if (plat == nullptr || plat->compatible == nullptr) return false;
        for (char **name = plat->compatible; *name != nullptr; ++name)
            if (std::strcmp(*name, "qzgpu") == 0) return true;
    }
    return false;
}

// The entry points are bound once per load of this library, under this lock,
// by the first load of a driver library that has them all; that driver
// library stays loaded until the process ends, since they point into it.
// Monitors of different GPUs start at once (each under its own device's
// lock), so every load takes the lock, and no entry point is written twice.
std::mutex gEntryPointsMutex;
bool gEntryPointsBound = false;  // under gEntryPointsMutex

}  // namespace

uint32_t LinuxPlatform::initQzgpuHandles() {
    void *handle = dlopen(host::driverLibrary().c_str(), RTLD_LAZY);
    if (handle == nullptr) return kPlatNoLibrary;
    // Every entry point must be there before any is published: a missing one would
    // otherwise be called through a null pointer later.
    void *found[kDriverEntryCount];
    const DriverEntry *rows = driverEntries();
    for (size_t i = 0; i < kDriverEntryCount; ++i) {
        found[i] = dlsym(handle, rows[i].name);
        if (found[i] == nullptr) {
            dlclose(handle);
            return kPlatNoLibrary;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(gEntryPointsMutex);
        if (!gEntryPointsBound) {
            for (size_t i = 0; i < kDriverEntryCount; ++i) std::memcpy(rows[i].slot, &found[i], sizeof(void *));
            gEntryPointsBound = true;
            return kPlatOk;  // `handle` is kept for good
        }
    }
    // Bound already: this load only shows that the library is there.  A
    // second load on the same platform keeps one reference only.
    if (library_ != nullptr) dlclose(library_);
    library_ = handle;
    return kPlatOk;
}

namespace {

// The family's render nodes that one scan of "/dev/dri" keeps, in render-node order.
uint32_t scanRenderNodes(RenderNodes &kept) {
    // Closed however the search ends, a throw included.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(host::mapPath(kPfmDriDir, host::PathUse::List).c_str()),
                                             &closedir);
    if (dir == nullptr) return kPlatNoDirectory;
    while (dirent *entry = readdir(dir.get())) {
        if (std::strncmp(entry->d_name, kRenderPrefix, kRenderPrefixLen) != 0) continue;
        DeviceInfo info{std::string(kPfmDriDir) + "/" + entry->d_name,
                        renderNumberOf(entry->d_name + kRenderPrefixLen)};
        int fd = open(host::mapPath(info.path, host::PathUse::Device).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        DrmDevice *drm = nullptr;
        if (pfn_drmGetDevice(fd, &drm) != 0) {
            close(fd);
            continue;
        }
        bool keep = drm != nullptr && belongsToFamily(drm);
        pfn_drmFreeDevice(&drm);
        close(fd);
        if (keep) kept.push_back(std::move(info));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const DeviceInfo &a, const DeviceInfo &b) { return a.renderNumber < b.renderNumber; });
    return kPlatOk;
}

}  // namespace

uint32_t LinuxPlatform::renderNodes(std::shared_ptr<const RenderNodes> &out) {
    out = shared_ ? shared_->load() : nullptr;
    if (out) return kPlatOk;
    auto kept = std::make_shared<RenderNodes>();
    const uint32_t rc = scanRenderNodes(*kept);
    if (rc != kPlatOk) return rc;
    // A scan that found nothing is not shared: the next platform scans again.
    if (shared_ && !kept->empty()) shared_->offer(kept);
    out = std::move(kept);
    return kPlatOk;
}

uint32_t LinuxPlatform::enumDevice(std::vector<IDevice *> &out) {
    auto publish = [&] {
        out.clear();
        for (auto &d : devices_) out.push_back(d.get());
    };
    if (!devices_.empty()) {
        publish();
        return kPlatOk;
    }
    uint32_t rc = initQzgpuHandles();
    if (rc != kPlatOk) return rc;
    std::shared_ptr<const RenderNodes> nodes;
    rc = renderNodes(nodes);
    if (rc != kPlatOk) return rc;
    // Kept whole or not at all: a throw half way leaves no part of the list
    // for the next call to take as the whole.
    std::vector<std::unique_ptr<LinuxDevice>> made;
    made.reserve(nodes->size());
    for (const DeviceInfo &info : *nodes) made.push_back(std::make_unique<LinuxDevice>(info.path.c_str(), info));
    devices_ = std::move(made);
    publish();
    return kPlatOk;
}

uint32_t LinuxPlatform::enumDeviceAt(uint32_t index, IDevice *&out) {
    if (single_) {
        if (index != singleIndex_) return 1;
        out = single_.get();
        return kPlatOk;
    }
    std::shared_ptr<const RenderNodes> nodes = devices_.empty() && shared_ ? shared_->load() : nullptr;
    if (!nodes) {
        std::vector<IDevice *> devices;
        const uint32_t rc = enumDevice(devices);
        if (rc != kPlatOk) return rc;
        if (index >= devices.size()) return 1;
        out = devices[index];
        return kPlatOk;
    }
    const uint32_t rc = initQzgpuHandles();
    if (rc != kPlatOk) return rc;
    if (index >= nodes->size()) return 1;
    const DeviceInfo &info = (*nodes)[index];
    single_ = std::make_unique<LinuxDevice>(info.path.c_str(), info);
    singleIndex_ = index;
    out = single_.get();
    return kPlatOk;
}

LinuxPlatform::~LinuxPlatform() {
    devices_.clear();
    single_.reset();
    if (library_ != nullptr) dlclose(library_);
}

IPlatform *createPlatform() { return new LinuxPlatform(); }

void destroyPlatform(IPlatform *platform) { delete platform; }

}  // namespace pfm::proto
