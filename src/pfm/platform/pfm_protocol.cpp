#include "src/pfm/platform/pfm_protocol.h"

#include "src/pfm/platform/host_order_bytes.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace pfm::proto {
namespace {

constexpr uint8_t kCommandStop = 3;  // the firmware tells stop from start by its own state
constexpr uint8_t kCommandDumpOnce = 4;
constexpr uint32_t kAnswerOffset = 92;  // in the GPU block, after a start
constexpr uint32_t kRegionType = 12;

unsigned char *bytesOf(IMemory *m) { return static_cast<unsigned char *>(m->cpuAddress); }

}  // namespace

PfmProtocol::PfmProtocol(uint32_t gpuIndex) : gpuIndex_(gpuIndex) {}

PfmProtocol::PfmProtocol(uint32_t gpuIndex, std::shared_ptr<SharedRenderNodes> renderNodes)
    : gpuIndex_(gpuIndex), renderNodes_(std::move(renderNodes)) {}

PfmProtocol::~PfmProtocol() {
    pfmDeinit();
    releasePlatform();
}

void PfmProtocol::releasePlatform() {
    destroyPlatform(platform_);
    platform_ = nullptr;
    device_ = nullptr;
}

namespace {

// A platform destroyed however the step that made it ends, a throw included.
struct PlatformDestroyer {
    void operator()(IPlatform *platform) const { destroyPlatform(platform); }
};
using OwnedPlatform = std::unique_ptr<IPlatform, PlatformDestroyer>;

}  // namespace

uint32_t PfmProtocol::init() {
    if (platform_ != nullptr) return 0;
    // Kept only once the GPU is open: a step that fails or throws leaves no
    // platform behind for the next call to take as a whole one.  With a share
    // that holds its start-up's render nodes the platform makes the GPU's device
    // alone and looks through no node.
    std::unique_ptr<LinuxPlatform, PlatformDestroyer> platform(new LinuxPlatform(renderNodes_));
    IDevice *device = nullptr;
    uint32_t rc = platform->enumDeviceAt(gpuIndex_, device);
    if (rc != 0) return rc;
    rc = device->init();
    if (rc != 0) return rc;
    device_ = device;
    platform_ = platform.release();
    return 0;
}

uint32_t PfmProtocol::getGpuNumber(uint32_t &count) {
    OwnedPlatform platform(createPlatform());
    std::vector<IDevice *> devices;
    uint32_t rc = platform->enumDevice(devices);
    if (rc == 0) count = static_cast<uint32_t>(devices.size());
    return rc;
}

uint32_t PfmProtocol::pfmInit(const ProtoPfmInitParam &param, PfmMemDesc &desc) {
    if (device_ == nullptr) return 1;
    if (getArchType() <= 2) return 9;  // older chips have no performance monitor
    IMemory *memory = nullptr;
    uint32_t rc =
        device_->createAndAllocMemory(memory, param.size, param.domainFlag != 0 ? IMemory::Domain0 : IMemory::Domain2);
    if (rc != 0) return rc;
    // Everything is made before anything is replaced: a throw gives the new
    // memory back and leaves the earlier initialisation as it was.
    std::unique_ptr<GpuPfmConfigBuffer> gpuBlock;
    std::unique_ptr<MssPfmConfigBuffer> mssBlock;
    try {
        gpuBlock = std::make_unique<GpuPfmConfigBuffer>(memory->gpuAddress);
        mssBlock = std::make_unique<MssPfmConfigBuffer>(memory->gpuAddress);
    } catch (...) {
        device_->destroyAndFreeMemory(memory);
        throw;
    }
    // A memory left from an earlier initialisation is released, not leaked.
    pfmDeinit();
    pfmMemory_ = memory;
    desc.cpuAddress = memory->cpuAddress;
    desc.size = memory->size;
    gpuBlock_ = std::move(gpuBlock);
    mssBlock_ = std::move(mssBlock);
    gpuBlock_->setKickinfoOffset(memory->size >= kKickInfoBytes ? memory->size - kKickInfoBytes : 0);
    return 0;
}

uint32_t PfmProtocol::pfmDeinit() {
    gpuBlock_.reset();
    mssBlock_.reset();
    if (jobBuffer_ != nullptr) {
        device_->destroyAndFreeMemory(jobBuffer_);
        jobBuffer_ = nullptr;
    }
    uint32_t rc = 0;
    if (pfmMemory_ != nullptr) {
        rc = device_->destroyAndFreeMemory(pfmMemory_);
        pfmMemory_ = nullptr;
    }
    return rc;
}

void PfmProtocol::setPfmGlobalConfig(const ProtoGlobalConfig &config) {
    if (gpuBlock_) gpuBlock_->setPfmGlobalConfig(config);
    if (mssBlock_) mssBlock_->setPfmGlobalConfig(config);
}

void PfmProtocol::setGPUInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs) {
    if (gpuBlock_) gpuBlock_->setPfmInstanceConfigs(configs);
}

void PfmProtocol::setMssInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs) {
    if (mssBlock_) mssBlock_->setPfmInstanceConfigs(configs);
}

uint32_t PfmProtocol::sendMssConfigs() {
    if (!mssBlock_ || device_ == nullptr) return 1;
    std::string data = mssBlock_->getConfigData();
    if (data.empty()) return 0;
    return device_->setMssConfigs(data.data(), static_cast<uint32_t>(data.size()));
}

uint32_t PfmProtocol::startPfm() {
    if (!gpuBlock_ || device_ == nullptr) return 1;
    const uint32_t size = gpuBlock_->getConfigSizeBytes();
    // A start without any GPU instance would send an empty block: refused.
    if (size == GpuPfmConfigBuffer::kHeaderBytes) return 1;
    if (jobBuffer_ != nullptr) {
        if (size + static_cast<uint64_t>(kJobPrefixBytes) > jobBuffer_->size) return 1;
    } else {
        IMemory *job = nullptr;
        uint32_t rc = device_->createAndAllocMemory(job, uint64_t{size} + kJobPrefixBytes, IMemory::Domain2);
        if (rc != 0) return rc;
        jobBuffer_ = job;
    }
    unsigned char *job = bytesOf(jobBuffer_);
    std::memset(job, 0, uint64_t{size} + kJobPrefixBytes);
    fillHeader(jobBuffer_);
    fillRegion(jobBuffer_, kJobHeaderBytes, size);
    gpuBlock_->writeConfigData(job + kJobPrefixBytes);
    uint32_t rc = device_->submit(jobBuffer_);
    if (rc != 0) return rc;
    return getHostU32(job, kJobPrefixBytes + kAnswerOffset) != 0 ? 3 : 0;
}

uint32_t PfmProtocol::sendCommand(uint8_t command) {
    if (jobBuffer_ == nullptr || !gpuBlock_) return 1;
    const uint32_t size = gpuBlock_->getConfigSizeBytes();
    if (size + static_cast<uint64_t>(kJobPrefixBytes) > jobBuffer_->size) return 1;
    // Written in place: a stop runs in destructors too, and allocates nothing.
    unsigned char *job = bytesOf(jobBuffer_);
    fillHeader(jobBuffer_);
    fillRegion(jobBuffer_, kJobHeaderBytes, size);
    gpuBlock_->writeConfigData(job + kJobPrefixBytes);
    unsigned char &cmd = job[kJobPrefixBytes + 8];
    cmd = static_cast<unsigned char>((cmd & 0xF8u) | (command & 0x7u));
    return device_->submit(jobBuffer_);
}

uint32_t PfmProtocol::stopPfm() { return sendCommand(kCommandStop); }

uint32_t PfmProtocol::triggerPfmDumpOnce() { return sendCommand(kCommandDumpOnce); }

uint32_t PfmProtocol::fillHeader(IMemory *jobBuffer) {
    unsigned char *p = bytesOf(jobBuffer);
    putHostU32(p, 24, 1);
    putHostU32(p, 28, 0x66);
    putHostU32(p, 40, kJobHeaderBytes);
    putHostU32(p, 44, 1);
    putHostU32(p, 64, static_cast<uint32_t>(getpid()));
    return kJobHeaderBytes;
}

uint32_t PfmProtocol::fillRegion(IMemory *jobBuffer, uint32_t offset, uint32_t length) {
    unsigned char *p = bytesOf(jobBuffer) + offset;
    putHostU32(p, 0, kRegionType);
    putHostU32(p, 8, offset + kJobRegionBytes);
    putHostU32(p, 16, length);
    return kJobRegionBytes;
}

uint32_t PfmProtocol::getGPUCoreNum(uint32_t &count) {
    if (device_ == nullptr) return 1;
    DeviceProperties p{};
    uint32_t rc = device_->getProperties(p);
    if (rc == 0) count = p.coreCount;
    return rc;
}

uint32_t PfmProtocol::gpuCoreGetMpxMask(uint32_t core, uint32_t &mask) {
    if (device_ == nullptr) return 1;
    DeviceProperties p{};
    uint32_t rc = device_->getProperties(p);
    if (rc != 0) return rc;
    if (core >= p.coreCount) return 1;
    if (p.mpxMask == 0) return 19;
    mask = (p.mpxMask >> ((4u * core) % 32u)) & 0xFu;
    return 0;
}

uint32_t PfmProtocol::getArchType() {
    if (device_ == nullptr) return 0;
    DeviceProperties p{};
    return device_->getProperties(p) == 0 ? p.archType : 0;
}

uint32_t PfmProtocol::savePfmStatus(const ProtoStatusConfig &) { return 0; }

}  // namespace pfm::proto
