/*
 * Drives one GPU's performance sampling: it records the wanted configuration, lays out sample
 * buffers in the PFM memory, hands the instance lists to the protocol layer and reads samples back
 * from one ring per cell. Setters only store cores and MSS blocks; sendMssConfigs, which startPfm
 * calls, turns them into rings and firmware entries. The state_ field decides which calls are
 * accepted, and mssSent_ keeps a layout from being sent twice. The entries of cells_ point into
 * buffers_, which is built over memory obtained from protocol_, so the three are always released
 * in that order.
 */
#include <algorithm>
#include <set>
#include <utility>

#include "src/pfm/dumper/pfm_counter_dumper_impl.h"

namespace pfm {
namespace {

// Results handed to callers next to the codes that come unchanged from the protocol layer; 0 is
// success for both. The add, remove and set calls for cores and MSS blocks use 1 and 0
// differently.
constexpr uint32_t kDone = 0;
constexpr uint32_t kRefused = 1;
constexpr uint32_t kRunning = 3;
constexpr uint32_t kNotRunning = 5;
constexpr uint32_t kSizeMismatch = 6;
constexpr uint32_t kCannotOpen = 19;
constexpr uint64_t kPage = 4096;
constexpr uint32_t kStrideUnit = 128;

// A power of two has a single bit set, so clearing the lowest one leaves zero: 8 & 7 is 0, but 12
// & 11 is 8. Zero would pass that test and is ruled out first.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

using Impl = PfmCounterDumper::PfmCounterDumpImpl;

// The protocol object exists from here on, so methods use it unchecked. The convertor stays null
// until init, and that null is what later calls test for.
Impl::PfmCounterDumpImpl(uint32_t gpuIndex)
    : gpuIndex_(gpuIndex), protocol_(std::make_unique<proto::PfmProtocol>(gpuIndex)) {}

Impl::~PfmCounterDumpImpl() {
    // The firmware must not go on writing into the PFM memory once it is released.
    if (state_ == Running) protocol_->stopPfm();
    // The cells hold raw pointers into the buffer manager, and the manager works on memory
    // obtained through the protocol, so users go before what they use.
    cells_.clear();
    buffers_.reset();
    convertor_.reset();
    protocol_.reset();
}

void Impl::shareRenderNodes(std::shared_ptr<proto::SharedRenderNodes> nodes) {
    if (initialized_) return;
    // Replaces the whole protocol object, which is possible only while no GPU is open, since
    // buffers and memory would belong to the old one. A dumper whose init failed still counts as
    // not opened.
    protocol_ = std::make_unique<proto::PfmProtocol>(gpuIndex_, std::move(nodes));
}

// Can be repeated: after success it does nothing, and after a failure initialized_ is still false,
// so the next call tries everything again.
uint32_t Impl::init() {
    if (initialized_) return kDone;
    if (protocol_->init() != 0) return kCannotOpen;
    convertor_ = proto::createPfmTypeConvertor(static_cast<PfmArchType>(protocol_->getArchType()));
    if (!convertor_) return kCannotOpen;
    // Starts from a protocol without a PFM set-up. The result is not looked at, so a failure here
    // does not fail init.
    protocol_->pfmDeinit();
    initialized_ = true;
    return kDone;
}

PfmArchType Impl::archType() { return static_cast<PfmArchType>(protocol_->getArchType()); }

uint32_t Impl::getGpuCoreNum(uint32_t &count) const { return protocol_->getGPUCoreNum(count); }

uint32_t Impl::gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t &mask) const {
    uint32_t mpx = 0;
    uint32_t rc = protocol_->gpuCoreGetMpxMask(core, mpx);
    if (rc != 0) return rc;
    // The raw MPX mask can only be translated once init has chosen the convertor for the chip. On
    // this and the earlier error `mask` is left unwritten.
    if (!convertor_) return kCannotOpen;
    mask = convertor_->toAvailableWrapperMask(mpx);
    return kDone;
}

// Appends the set bits 0 to 7 of the mask in ascending order, so a mask of 0x13 adds 0, 1 and 4.
// `out` is not cleared first, and on an error nothing is added.
uint32_t Impl::gpuCoreGetAvailableWrappers(uint32_t core, std::vector<uint32_t> &out) const {
    uint32_t mask = 0;
    uint32_t rc = gpuCoreGetAvailableWrapperMask(core, mask);
    if (rc != 0) return rc;
    for (uint32_t bit = 0; bit < 8; ++bit)
        if (mask & (1u << bit)) out.push_back(bit);
    return kDone;
}

void Impl::dropBuffers() {
    cells_.clear();
    buffers_.reset();
}

// Obtains a PFM memory sized for the configuration, replacing an existing one. global_ is written
// only at the very end, so it keeps the previous settings when a step fails.
uint32_t Impl::setPfmGlobalConfig(const PfmGlobalConfig &config) {
    if (!isPowerOfTwo(config.bytesPerInstance)) return kRefused;
    // Descriptors, sample buffers, kick-info page and status area, in 64 bits.
    const uint64_t n = config.instanceCount;
    // Descriptors take 32 bytes each, rounded up to whole pages. With 100 instances of 4096 bytes,
    // 3200 becomes 4096, the samples add 409600 and the kick-info page 4096, giving 417792 plus
    // the status area. The 64-bit operands keep large counts from wrapping.
    const uint64_t total = (32 * n + kPage - 1) / kPage * kPage + uint64_t{config.bytesPerInstance} * n + kPage +
                           PfmBufferManger::kStatusBytes;
    if (protocol_->hasPfmMemory()) {
        // A new PFM memory replaces the old one: nothing may keep using the old one.
        if (state_ == Running) {
            uint32_t rc = stopPfm();
            if (rc != 0) return rc;
        }
        dropBuffers();
        // The new memory holds no layout yet, so the next start has to lay out and send the
        // configuration again.
        mssSent_ = false;
    }
    proto::ProtoPfmInitParam param;
    param.domainFlag = config.domainFlag != 0 ? 1 : 0;
    param.size = total;
    proto::PfmProtocol::PfmMemDesc desc;
    uint32_t rc = protocol_->pfmInit(param, desc);
    if (rc != 0) return rc;
    memDesc_ = desc;
    proto::ProtoGlobalConfig g;
    g.bytesPerInstance = config.bytesPerInstance;
    g.triggerMode = config.triggerMode;
    g.firmwareParamA = config.firmwareParamA;
    g.firmwareParamB = config.firmwareParamB;
    g.mssEnable = config.mssEnable;
    // The three low bits are split into separate fields: flagBits 5 gives 1, 0 and 1. Higher bits
    // are ignored.
    g.flagBit0 = (config.flagBits >> 0) & 1u;
    g.flagBit1 = (config.flagBits >> 1) & 1u;
    g.flagBit2 = (config.flagBits >> 2) & 1u;
    protocol_->setPfmGlobalConfig(g);
    // The layout counts on exactly the computed size, so memory of another size is given back
    // rather than used.
    if (desc.size != total) {
        protocol_->pfmDeinit();
        memDesc_ = {};
        return kSizeMismatch;
    }
    global_ = config;
    return kDone;
}

// Returns 1 when the core was added and 0 when its coreId is already there, in which case the
// stored entry stays unchanged. To alter a core, remove it first and add it again.
uint32_t Impl::addPfmCoreConfig(const PfmCoreConfig &config) {
    for (const PfmCoreConfig &c : cores_)
        if (c.coreId == config.coreId) return 0;
    cores_.push_back(config);
    return 1;
}

// Returns 1 whether or not a core matched.
uint32_t Impl::removePfmCoreConfig(uint32_t coreId) {
    std::erase_if(cores_, [coreId](const PfmCoreConfig &c) { return c.coreId == coreId; });
    return 1;
}

uint32_t Impl::setPfmMssConfig(const PfmMssConfig &config) {
    mss_.coreId = config.coreId;
    mss_.wrappers = config.wrappers;
    return 1;
}

uint32_t Impl::addInstance(const PfmInstanceCell &cell, uint32_t driverWrapper, uint32_t driverInstance,
                           uint32_t groupWord, bool withStride, std::vector<proto::ProtoInstanceConfig> &out) {
    proto::ProtoInstanceConfig c;
    PfmInstaceRingbuffer *ring =
        buffers_->allocateBuffer(cell, global_.bytesPerInstance, c.bufferOffset, c.descriptorOffset);
    // No room left, or a cell without a sample layout: the firmware gets no instance that
    // shares another's buffer or descriptor.
    if (ring == nullptr) return kRefused;
    // One entry per key: a cell that is configured again gets its new ring in place and keeps its
    // position, which preserves the order the lookups rely on.
    const auto known =
        std::find_if(cells_.begin(), cells_.end(), [key = cell.key()](const CellRing &c) { return c.key == key; });
    if (known != cells_.end())
        known->ring = ring;
    else
        cells_.push_back({cell.key(), ring});
    c.coreId = cell.core;
    c.driverWrapper = driverWrapper;
    c.driverInstance = driverInstance;
    c.groupWord = groupWord;
    c.reservedHalf = 0;
    // The stride goes out in units of 128 bytes to fit 16 bits; a stride of 4096 becomes 32.
    c.strideUnits = withStride ? static_cast<uint16_t>(buffers_->getStride(cell) / kStrideUnit) : 0;
    out.push_back(c);
    return kDone;
}

// Translates the stored configuration into rings and firmware entries. It needs the convertor from
// init and the buffer manager from sendMssConfigs, and it checks the wrappers of all cores before
// taking the first ring.
uint32_t Impl::applyConfigs() {
    if (!convertor_ || !buffers_) return kRefused;
    if (!mss_.wrappers.empty() && global_.mssEnable == 0) return kRefused;
    for (const PfmCoreConfig &core : cores_)
        for (const PfmWrapperConfig &w : core.wrappers)
            if (!convertor_->checkInstancesInMpValid(w)) return kRefused;
    const uint32_t arch = protocol_->getArchType();
    // Other chips become Configured without any instance, so their cells have no ring and dumps of
    // them return 0.
    if (arch != PFM_ARCH_WB2 && arch != PFM_ARCH_JD1 && arch != PFM_ARCH_JD1S) {
        state_ = Configured;
        return kDone;
    }
    const bool wb2 = arch == PFM_ARCH_WB2;
    // One cell is one sample buffer: the same block twice (another group of the same
    // instance, or the wrapper listed twice) is refused.
    std::set<uint32_t> keys;
    // insert reports false in `second` when the key was already present, so this is true only the
    // first time a cell is seen. GPU and MSS cells share the one set.
    auto fresh = [&keys](const PfmInstanceCell &cell) { return keys.insert(cell.key()).second; };

    std::vector<proto::ProtoInstanceConfig> gpu;
    for (const PfmCoreConfig &core : cores_)
        for (const PfmWrapperConfig &w : core.wrappers)
            for (const PfmInstanceConfig &in : w.instances) {
                PfmInstanceCell cell{core.coreId, w.wrapperId, in.instanceId, in.group};
                if (!fresh(cell)) return kRefused;
                // WB2 entries carry neither a group nor a stride, and the MSS part below is passed
                // over for that chip.
                uint32_t group = wb2 ? 0 : convertor_->toMpeGroup(w.wrapperId, in.instanceId, in.group);
                uint32_t rc =
                    addInstance(cell, convertor_->toDriverGpuWrapper(w.wrapperId),
                                convertor_->toDriverGpuInstance(w.wrapperId, in.instanceId), group, !wb2, gpu);
                if (rc != 0) return rc;
            }
    protocol_->setGPUInstanceConfigs(gpu);
    if (!wb2) {
        std::vector<proto::ProtoInstanceConfig> mss;
        for (const PfmWrapperConfig &w : mss_.wrappers)
            for (const PfmInstanceConfig &in : w.instances) {
                PfmInstanceCell cell{mss_.coreId, w.wrapperId, in.instanceId, in.group};
                if (!fresh(cell)) return kRefused;
                uint32_t rc =
                    addInstance(cell, convertor_->toDriverMssWrapper(w.wrapperId),
                                convertor_->toDriverMssInstance(w.wrapperId, in.instanceId), in.group, true, mss);
                if (rc != 0) return rc;
            }
        // MSS blocks are accepted only alongside at least one GPU instance.
        if (gpu.empty() && !mss.empty()) return kRefused;
        protocol_->setMssInstanceConfigs(mss);
    }
    state_ = Configured;
    return kDone;
}

uint32_t Impl::sendMssConfigs() {
    // Once sent, later changes to cores or MSS blocks have no effect on the firmware until
    // clearPfmConfig, or setPfmGlobalConfig with a memory in place, resets this flag.
    if (mssSent_) return kDone;
    // Without a PFM memory there is nothing to lay out.
    if (!protocol_->hasPfmMemory() || memDesc_.cpuAddress == nullptr) return kRefused;
    // Each attempt begins with an empty layout, so a retry after a refusal finds no rings of the
    // earlier one. The cells go first because replacing the manager would leave their pointers
    // dangling.
    cells_.clear();
    buffers_ = std::make_unique<PfmBufferManger>(memDesc_, archType(), global_.bytesPerInstance, global_.instanceCount);
    uint32_t rc = applyConfigs();
    if (rc != 0) return rc;
    rc = protocol_->sendMssConfigs();
    if (rc == 0) mssSent_ = true;
    return rc;
}

// After a stop the layout is still marked as sent, so a restart goes directly to the start
// command.
uint32_t Impl::startPfm() {
    if (state_ == Running) return kDone;
    uint32_t rc = sendMssConfigs();
    if (rc != 0) return rc;
    rc = protocol_->startPfm();
    // A job that went out but was not seen to finish is counted as taken: the
    // firmware may be sampling, so a stop is sent before the memory goes.
    if (rc == proto::kPlatWaitFailed) state_ = Running;
    if (rc != 0) return rc;
    state_ = Running;
    return kDone;
}

// A call while not running succeeds without contacting the firmware. After an error other than a
// failed wait the state stays Running, so the stop can be tried again.
uint32_t Impl::stopPfm() {
    if (state_ != Running) return kDone;
    uint32_t rc = protocol_->stopPfm();
    // Stop and start are one command to the firmware: a stop that went out is
    // never sent again, or it would start the sampling anew.
    if (rc == 0 || rc == proto::kPlatWaitFailed) state_ = Stopped;
    return rc;
}

uint32_t Impl::triggerPfmDumpOnce() {
    if (state_ != Running) return kNotRunning;
    // Single dumps are refused when the configuration uses trigger mode 1.
    if (global_.triggerMode == 1) return kRefused;
    return protocol_->triggerPfmDumpOnce();
}

uint64_t Impl::getTriggerConfig() {
    const uint64_t high = archType() == PFM_ARCH_WB2 ? 0 : global_.mssEnable;
    // Packs two settings into one word, mssEnable above and triggerMode below: 1 and 2 would give
    // 0x100000002. `high` has to be 64 bits wide for the shift.
    return high << 32 | global_.triggerMode;
}

// Lists GPU cells first and then MSS cells, the order in which applyConfigs takes rings. Dumping
// in this order lets ringOf find each next cell at its first look.
std::vector<PfmInstanceCell> Impl::getAllInstanceCells() const {
    std::vector<PfmInstanceCell> out;
    out.reserve(getInstanceNumber());
    for (const PfmCoreConfig &core : cores_)
        for (const PfmWrapperConfig &w : core.wrappers)
            for (const PfmInstanceConfig &in : w.instances)
                out.push_back({core.coreId, w.wrapperId, in.instanceId, in.group});
    for (const PfmWrapperConfig &w : mss_.wrappers)
        for (const PfmInstanceConfig &in : w.instances)
            out.push_back({mss_.coreId, w.wrapperId, in.instanceId, in.group});
    return out;
}

// Counts what is configured rather than what has a ring, so it already answers before anything is
// sent.
uint32_t Impl::getInstanceNumber() const {
    size_t n = 0;
    for (const PfmCoreConfig &core : cores_)
        for (const PfmWrapperConfig &w : core.wrappers) n += w.instances.size();
    for (const PfmWrapperConfig &w : mss_.wrappers) n += w.instances.size();
    return static_cast<uint32_t>(n);
}

// Searches all entries once, in a circle from nextCell_: with 4 entries and nextCell_ 3 it looks
// at 3, 0, 1, 2. A hit moves nextCell_ just past the entry; a miss leaves it alone. With no
// entries the loop never runs and the result is null.
PfmInstaceRingbuffer *Impl::ringElsewhere(const PfmInstanceCell &cell) {
    const uint32_t key = cell.key();
    const size_t count = cells_.size();
    size_t at = nextCell_ < count ? nextCell_ : 0;
    for (size_t n = 0; n < count; ++n) {
        if (cells_[at].key == key) {
            nextCell_ = at + 1;
            return cells_[at].ring;
        }
        if (++at == count) at = 0;
    }
    return nullptr;
}

uint32_t Impl::dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full, bool &overrun,
                            const host::Pauses &pauses) {
    // Only Idle is turned away, so samples left in the rings can still be read after a stop. A
    // return of 0 here or for an unknown cell leaves `full` and `overrun` untouched.
    if (state_ == Idle) return 0;
    PfmInstaceRingbuffer *ring = ringOf(cell);
    if (ring == nullptr) return 0;
    return ring->read(out, length, full, overrun, pauses);
}

size_t Impl::dumpInstances(const PfmInstanceCell *cells, size_t count, size_t from, char *const *outs, uint32_t length,
                           uint32_t *lengths, bool &overrun, const host::Pauses &pauses) {
    if (state_ == Idle) {
        // Reports the first requested cell as having copied nothing, just as the loop would, but
        // only if that position exists.
        if (from < count) lengths[from] = 0;
        return from < count ? from : count;
    }
    bool full = false;
    for (size_t at = from; at < count; ++at) {
        PfmInstaceRingbuffer *ring = ringOf(cells[at]);
        lengths[at] = ring == nullptr ? 0 : ring->read(outs[at], length, full, overrun, pauses);
        // Stops at the first cell that needs the caller's attention. If cell 2 of 5 copies
        // nothing, the result is 2, lengths[2] is 0 and the entries for 3 and 4 are not written.
        // After an overrun the length may be nonzero.
        if (lengths[at] == 0 || overrun) return at;
    }
    return count;
}

PfmInstanceStatus Impl::getInstanceStatus(const PfmInstanceCell &cell) const {
    auto it = statuses_.find(cell);
    // An unknown cell yields a default status and is not added to the map.
    return it == statuses_.end() ? PfmInstanceStatus{} : it->second;
}

// Needs a stopPfm first, since the firmware may write into the memory as long as the state is
// Running. The rings are dropped before the protocol gives that memory up.
uint32_t Impl::clearPfmConfig() {
    if (state_ == Running) return kRunning;
    cores_.clear();
    dropBuffers();
    memDesc_ = {};
    uint32_t rc = protocol_->pfmDeinit();
    if (rc != 0) return rc;
    state_ = Idle;
    mssSent_ = false;
    return kDone;
}

// Chips without a figure of their own, JD1S among them, give 0.
uint32_t Impl::getMaxInstanceCountPerCore(PfmArchType arch) {
    switch (static_cast<uint32_t>(arch)) {
    case PFM_ARCH_WB2: return 22;
    case PFM_ARCH_JD1: return 35;
    default: return 0;
    }
}

}  // namespace pfm
