// The engine's platform layer: the family's GPUs among the DRM render nodes, opened
// through the user-mode driver library, with their properties, GPU buffers mapped for both
// the GPU and the process, the memory-subsystem configuration and synchronous job
// submission. Every operation returns a result code, 0 for success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/shared_slot.h"
#include "src/pfm/perf_counter.h"
#include "src/pfm/platform/qzgpu_driver.h"

namespace pfm::proto {

struct DeviceInfo {
    std::string path;      // "/dev/dri/" + the node's name
    int32_t renderNumber;  // the number after "renderD"
};

struct DeviceProperties {
    uint32_t archType;  // chip id >> 8, 0 for an unknown chip
    uint32_t infoWord96;
    uint32_t chipId;
    uint32_t coreCount;
    uint64_t infoWord56;
    uint32_t mpxMask;  // one 4-bit group per core
};

class LinuxDevice;

// The family's render nodes that one scan of "/dev/dri" kept, in render-node order.
using RenderNodes = std::vector<DeviceInfo>;

// The render nodes that the platforms of one start-up of the library share: the first
// scan that keeps a node is kept here, and a platform made with the share takes that
// list in place of a scan of its own, so a node of many GPUs is looked through once,
// not once for every GPU.  A kept list is never changed; each start-up makes a share of
// its own, so no start-up takes the nodes another one found.
class PFM_API SharedRenderNodes {
public:
    // The kept list; null while no scan has kept a node.
    std::shared_ptr<const RenderNodes> load() const { return nodes_.load(); }
    // Keeps `nodes` when no list is kept yet.  Two first scans at once may both be
    // kept in turn; each is a whole list, and a platform takes one of them whole.
    void offer(std::shared_ptr<const RenderNodes> nodes) {
        if (!nodes_.load()) nodes_.store(std::move(nodes));
    }

private:
    qzsdk::SharedSlot<const RenderNodes> nodes_;
};

class PFM_API IMemory {
public:
    enum Domain : uint32_t { Domain0 = 0, Domain1 = 1, Domain2 = 2 };

    virtual ~IMemory() = default;
    virtual uint32_t alloc() = 0;
    virtual uint32_t free() = 0;

    uint64_t size = 0;        // the size asked for
    uint64_t gpuAddress = 0;  // 0 while unmapped
    void *cpuAddress = nullptr;
};

class PFM_API IDevice {
public:
    virtual ~IDevice() = default;
    virtual uint32_t getProperties(DeviceProperties &out) = 0;
    virtual uint32_t init() = 0;
    virtual uint32_t setMssConfigs(const void *data, uint32_t size) = 0;
    virtual uint32_t submit(IMemory *jobBuffer) = 0;
    virtual uint32_t startPfm() = 0;
    virtual uint32_t stopPfm() = 0;
    virtual uint32_t resetPfmConfig() = 0;
    virtual uint32_t createMemory(IMemory *&out, uint64_t size, IMemory::Domain domain) = 0;
    virtual uint32_t destroyMemory(IMemory *memory) = 0;

    uint32_t createAndAllocMemory(IMemory *&out, uint64_t size, IMemory::Domain domain);
    uint32_t destroyAndFreeMemory(IMemory *memory);
};

class PFM_API IPlatform {
public:
    virtual ~IPlatform() = default;
    virtual uint32_t enumDevice(std::vector<IDevice *> &out) = 0;
};

class PFM_API LinuxMemory : public IMemory {
public:
    LinuxMemory(LinuxDevice *device, QzgpuVaManager vaManager, uint64_t vmContext, uint64_t size, Domain domain);
    ~LinuxMemory() override;
    LinuxMemory(const LinuxMemory &) = delete;
    LinuxMemory &operator=(const LinuxMemory &) = delete;

    uint32_t alloc() override;
    uint32_t free() override;

    static uint32_t domainCovert(Domain domain);

private:
    LinuxDevice *device_;
    QzgpuVaManager vaManager_;
    uint64_t vmContext_;
    Domain domain_;
    QzgpuBufferObject bo_ = nullptr;
    QzgpuVaRange vaRange_ = nullptr;
};

class PFM_API LinuxDevice : public IDevice {
public:
    LinuxDevice(const char *path, const DeviceInfo &info);
    ~LinuxDevice() override;
    LinuxDevice(const LinuxDevice &) = delete;
    LinuxDevice &operator=(const LinuxDevice &) = delete;

    uint32_t getProperties(DeviceProperties &out) override;
    uint32_t init() override;
    uint32_t setMssConfigs(const void *data, uint32_t size) override;
    uint32_t submit(IMemory *jobBuffer) override;
    uint32_t startPfm() override;
    uint32_t stopPfm() override;
    uint32_t resetPfmConfig() override;
    uint32_t createMemory(IMemory *&out, uint64_t size, IMemory::Domain domain) override;
    uint32_t destroyMemory(IMemory *memory) override;

    QzgpuDevice deviceHandle() const { return device_; }
    const DeviceInfo &info() const { return info_; }

private:
    DeviceInfo info_;
    bool initialized_ = false;
    std::string path_;
    int fd_ = -1;
    QzgpuDevice device_ = nullptr;
    QzgpuVaManager vaManager_ = nullptr;
    uint64_t vmContext_ = 0;
    QzgpuJobContext jobContext_ = nullptr;
    std::unique_ptr<DeviceProperties> properties_;
};

class PFM_API LinuxPlatform : public IPlatform {
public:
    LinuxPlatform() = default;
    // A platform whose enumeration takes the render nodes of `shared` when it holds
    // some, and offers it the ones its own scan keeps otherwise.
    explicit LinuxPlatform(std::shared_ptr<SharedRenderNodes> shared) : shared_(std::move(shared)) {}
    ~LinuxPlatform() override;
    LinuxPlatform(const LinuxPlatform &) = delete;
    LinuxPlatform &operator=(const LinuxPlatform &) = delete;

    uint32_t enumDevice(std::vector<IDevice *> &out) override;
    // The device at position `index` of the enumeration, as enumDevice lists it; 1
    // when there is none.  While the share holds its start-up's render nodes only that
    // one device is made (once: a later call gives it again), so a platform of a node of
    // many GPUs makes one device, not one for each; otherwise it is enumDevice's.
    uint32_t enumDeviceAt(uint32_t index, IDevice *&out);
    // Loads the driver library and binds its entry points, once per load of this
    // library (the first complete driver library binds them, from any thread); 19
    // when it cannot be loaded or lacks one of them.
    uint32_t initQzgpuHandles();

private:
    // The family's render nodes: the share's list when it holds one, else those a scan
    // of "/dev/dri" keeps (offered to the share when there are some).
    uint32_t renderNodes(std::shared_ptr<const RenderNodes> &out);

    std::vector<std::unique_ptr<LinuxDevice>> devices_;
    // The one device enumDeviceAt made from the share's list, and its position.
    std::unique_ptr<LinuxDevice> single_;
    uint32_t singleIndex_ = 0;
    void *library_ = nullptr;
    std::shared_ptr<SharedRenderNodes> shared_;
};

PFM_API IPlatform *createPlatform();
PFM_API void destroyPlatform(IPlatform *platform);

// Result codes of the platform layer.
inline constexpr uint32_t kPlatOk = 0;
inline constexpr uint32_t kPlatNotInitialized = 2;
inline constexpr uint32_t kPlatNoDirectory = 3;
inline constexpr uint32_t kPlatOpenFailed = 11;
inline constexpr uint32_t kPlatQueryFailed = 12;
inline constexpr uint32_t kPlatAllocFailed = 13;
inline constexpr uint32_t kPlatSubmitFailed = 15;
inline constexpr uint32_t kPlatWaitFailed = 16;
inline constexpr uint32_t kPlatMssRefused = 17;
inline constexpr uint32_t kPlatNoLibrary = 19;

}  // namespace pfm::proto
