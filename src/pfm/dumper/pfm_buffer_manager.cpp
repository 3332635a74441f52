/*
 * Hands out the mapped PFM memory through two cursors: one moves through the instance area giving
 * sample buffers, the other through the area behind it giving ring descriptors. A ring is made
 * from one of each, or from a new descriptor over the buffer of an earlier ring. The manager owns
 * the rings and returns plain pointers, which hold until the buffers are cleared or the manager is
 * destroyed. Clearing rewinds both cursors, so the same memory is handed out again.
 */
#include "src/pfm/dumper/pfm_buffer_manager.h"

#include <cstring>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "src/pfm/platform/pfm_host.h"

namespace pfm {
namespace {
// A sample of stride bytes at slotOffset lies within a slot of slotSize bytes (no
// wrap-around of the sum).
bool sampleFitsSlot(uint32_t slotSize, uint32_t stride, uint32_t slotOffset) {
    // In 32 bits an offset of 0xFFFFFF80 plus a stride of 256 would wrap to 128 and seem to fit. A
    // stride of 0 is refused, so a slot size that passes is at least 1.
    return stride != 0 && uint64_t{slotOffset} + stride <= slotSize;
}
}  // namespace

// capacity_ relies on fits_ being declared, and so initialised, before it; a ring that fits has a
// nonzero slotSize, which keeps the division valid. A 1000-byte buffer with 256-byte slots has 3
// slots, and the last 232 bytes stay unused.
PfmInstaceRingbuffer::PfmInstaceRingbuffer(uint32_t instance, uint32_t bufferSize, volatile uint32_t *header,
                                           unsigned char *buffer, uint32_t slotSize, uint32_t stride,
                                           uint32_t slotOffset)
    : instance_(instance),
      header_(header),
      buffer_(buffer),
      stride_(stride),
      slotSize_(slotSize),
      bufferSize_(bufferSize),
      slotOffset_(slotOffset),
      fits_(header != nullptr && buffer != nullptr && sampleFitsSlot(slotSize, stride, slotOffset)),
      capacity_(fits_ ? bufferSize / slotSize : 0) {}

bool PfmInstaceRingbuffer::geometryFits() const { return fits_; }

uint32_t PfmInstaceRingbuffer::read(void *out, uint32_t length, bool &full, bool &overrun) {
    return read(out, length, full, overrun, host::hookPauses());
}

// The product is taken in 64 bits. With 4096 bytes for each of 2 instances the buffers run from
// 40960 to 49152, and the descriptors start at 49152.
PfmBufferManger::PfmBufferManger(const proto::PfmProtocol::PfmMemDesc &memory, PfmArchType arch,
                                 uint32_t bytesPerInstance, uint32_t instanceCount)
    : memory_(memory),
      instanceAreaEnd_(kStatusBytes + uint64_t{bytesPerInstance} * instanceCount),
      arch_(arch),
      bufferCursor_(kStatusBytes),
      descriptorCursor_(instanceAreaEnd_) {}

// Clearing writes to the mapped memory, so the mapping must outlive the manager.
PfmBufferManger::~PfmBufferManger() { clearBuffers(); }

bool PfmBufferManger::getStatusBufferDesc(PfmBufferBlock block, proto::ProtoStatusBufferDesc &out) {
    switch (block) {
    case PFM_BUFFER_BLOCK0: out = {0, 4096}; return true;
    case PFM_BUFFER_BLOCK1: out = {4096, 4096}; return true;
    case PFM_BUFFER_BLOCK2: out = {8192, 32768}; return true;
    case PFM_BUFFER_BLOCK3: out = {40960, 32768}; return true;
    }
    return false;
}

void *PfmBufferManger::getStatusAddr(PfmBufferBlock block) const {
    proto::ProtoStatusBufferDesc d;
    if (!getStatusBufferDesc(block, d) || memory_.cpuAddress == nullptr) return nullptr;
    return static_cast<unsigned char *>(memory_.cpuAddress) + d.offset;
}

// Returns 0 when the architecture has no parser; the allocating methods take 0 as a cell that gets
// no ring.
uint32_t PfmBufferManger::getStride(const PfmInstanceCell &cell) const {
    std::unique_ptr<PfmCounterBufferParser> parser = makePfmCounterBufferParser(arch_);
    if (!parser) return 0;
    return parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
}

// Compares addresses only and never reads through ring, so a pointer to a ring already destroyed
// may be passed.
bool PfmBufferManger::owns(const PfmInstaceRingbuffer *ring) const {
    if (ring == nullptr) return false;
    for (const auto &r : rings_)
        if (r.get() == ring) return true;
    return false;
}

// Only reports the next free offset. The caller moves the cursor once nothing else can refuse the
// request, so a failed request uses up no descriptor. Memory smaller than the kick-info page gives
// an end of 0, and no descriptor fits.
bool PfmBufferManger::takeDescriptor(uint64_t &offset) {
    // The descriptors end where the kick-info page begins.
    const uint64_t end = memory_.size >= kKickInfoBytes ? memory_.size - kKickInfoBytes : 0;
    if (descriptorCursor_ + kDescriptorBytes > end) return false;
    offset = descriptorCursor_;
    return true;
}

bool PfmBufferManger::getAddress(unsigned char *&buffer, unsigned char *&descriptor, uint32_t size,
                                 uint64_t &bufferOffset, uint64_t &descriptorOffset) {
    if (memory_.cpuAddress == nullptr || bufferCursor_ + size > instanceAreaEnd_ || bufferCursor_ + size > memory_.size)
        return false;
    uint64_t d = 0;
    if (!takeDescriptor(d)) return false;
    auto *base = static_cast<unsigned char *>(memory_.cpuAddress);
    // Both limits have been checked by now, so the outputs and the two cursors change together or
    // not at all.
    bufferOffset = bufferCursor_;
    descriptorOffset = d;
    buffer = base + bufferOffset;
    descriptor = base + descriptorOffset;
    bufferCursor_ += size;
    descriptorCursor_ += kDescriptorBytes;
    return true;
}

PfmInstaceRingbuffer *PfmBufferManger::makeRing(const PfmInstanceCell &cell, uint32_t size, uint32_t slotSize,
                                                uint32_t stride, uint64_t &bufferOffset, uint64_t &descriptorOffset) {
    unsigned char *buffer = nullptr;
    unsigned char *descriptor = nullptr;
    if (!getAddress(buffer, descriptor, size, bufferOffset, descriptorOffset)) return nullptr;
    // The sample sits at offset 0 of its slot; only rings made by getSharedBuffer can start
    // further in.
    rings_.push_back(std::make_unique<PfmInstaceRingbuffer>(
        cell.instance, size, reinterpret_cast<volatile uint32_t *>(descriptor), buffer, slotSize, stride, 0));
    return rings_.back().get();
}

PfmInstaceRingbuffer *PfmBufferManger::allocateBuffer(const PfmInstanceCell &cell, uint32_t size,
                                                      uint64_t &bufferOffset, uint64_t &descriptorOffset) {
    const uint32_t stride = getStride(cell);
    // A cell without a sample layout gets no ring.
    if (stride == 0) return nullptr;
    // The slot size is the stride itself, so samples lie back to back without gaps.
    return makeRing(cell, size, stride, stride, bufferOffset, descriptorOffset);
}

PfmInstaceRingbuffer *PfmBufferManger::allocateSharedBuffer(const PfmInstanceCell &cell, uint32_t size,
                                                            uint64_t &bufferOffset, uint64_t &descriptorOffset,
                                                            uint32_t slotSize) {
    const uint32_t stride = getStride(cell);
    // Also turns away a cell without a sample layout, whose stride is 0.
    if (!sampleFitsSlot(slotSize, stride, 0)) return nullptr;
    return makeRing(cell, size, slotSize, stride, bufferOffset, descriptorOffset);
}

PfmInstaceRingbuffer *PfmBufferManger::getSharedBuffer(const PfmInstanceCell &cell, uint32_t size,
                                                       PfmInstaceRingbuffer *existing, uint32_t, uint64_t &bufferOffset,
                                                       uint64_t &descriptorOffset, uint32_t slotOffset,
                                                       uint32_t slotSize) {
    // The existing ring is looked up by its address before it is read: a ring of another
    // manager, or no ring at all, would lend a buffer of unknown extent.
    if (!owns(existing) || size > existing->bufferSize()) return nullptr;
    const uint32_t stride = getStride(cell);
    if (!sampleFitsSlot(slotSize, stride, slotOffset)) return nullptr;
    uint64_t d = 0;
    if (!takeDescriptor(d)) return nullptr;
    // Not null here: an owned ring exists only if getAddress once succeeded, and that needs mapped
    // memory.
    auto *base = static_cast<unsigned char *>(memory_.cpuAddress);
    bufferOffset = static_cast<uint64_t>(existing->buffer() - base);
    descriptorOffset = d;
    // The new ring counts its reads apart from the existing one and shares only the sample bytes.
    // With 512-byte slots and strides of 256, one ring at slot offset 0 and another at 256 read
    // the two halves of each slot.
    rings_.push_back(std::make_unique<PfmInstaceRingbuffer>(cell.instance, size,
                                                            reinterpret_cast<volatile uint32_t *>(base + d),
                                                            existing->buffer(), slotSize, stride, slotOffset));
    descriptorCursor_ += kDescriptorBytes;
    return rings_.back().get();
}

// Every ring pointer handed out before becomes invalid here. The zeroing covers all from the
// descriptors to the end of the memory, the kick-info page included, so new rings, which start at
// a read count of 0, meet headers that count 0 samples. Status area and sample buffers keep their
// bytes.
void PfmBufferManger::clearBuffers() {
    rings_.clear();
    if (memory_.cpuAddress != nullptr && instanceAreaEnd_ < memory_.size)
        std::memset(static_cast<unsigned char *>(memory_.cpuAddress) + instanceAreaEnd_, 0,
                    memory_.size - instanceAreaEnd_);
    bufferCursor_ = kStatusBytes;
    descriptorCursor_ = instanceAreaEnd_;
}

}  // namespace pfm
