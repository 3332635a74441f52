// The layout of the PFM memory, shared by the firmware and the library: a status area at
// the start, one sample buffer per sampled instance after it, one 32-byte ring descriptor
// per instance after those, and the kick-info page at the very end. Each instance's
// samples are read back through its ring buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/perf_counter.h"
#include "src/pfm/platform/pfm_host.h"
#include "src/pfm/platform/pfm_protocol.h"

namespace pfm {

namespace proto {
struct ProtoStatusBufferDesc {
    uint64_t offset = 0;
    uint64_t size = 0;
};
}  // namespace proto

enum PfmBufferBlock : uint32_t {
    PFM_BUFFER_BLOCK0 = 0,
    PFM_BUFFER_BLOCK1 = 1,
    PFM_BUFFER_BLOCK2 = 2,
    PFM_BUFFER_BLOCK3 = 3,
};

// The reader of one instance's samples. The firmware writes fixed-size samples into the
// instance's buffer slot by slot, as a ring, and counts them in the descriptor's first
// word (bits 0-30 the count, bit 31 the ring is full).
//
// The geometry is checked: a sample (slot offset + stride) must lie within its slot, and
// the header and the buffer must be given. A ring whose geometry does not fit has no
// slots, and every read of it returns 0 at once (no pause, the flags untouched); it never
// copies from outside its buffer. The slots are the whole slots within bufferSize.
class PFM_API PfmInstaceRingbuffer {
public:
    PfmInstaceRingbuffer(uint32_t instance, uint32_t bufferSize, volatile uint32_t *header, unsigned char *buffer,
                         uint32_t slotSize, uint32_t stride, uint32_t slotOffset);
    ~PfmInstaceRingbuffer() = default;

    // Copies the samples that are new since the last read, at most length / stride of them;
    // returns the bytes copied. full receives the ring's full bit; overrun is set (never
    // cleared) when more samples arrived than the ring holds.
    // The pause is the engine's hooks' (host::hookPauses()).
    uint32_t read(void *out, uint32_t length, bool &full, bool &overrun);
    // The same, its pause made through `pauses`.  Inline, for a reader of many rings in
    // a row.
    uint32_t read(void *out, uint32_t length, bool &full, bool &overrun, const host::Pauses &pauses);

    uint32_t instance() const { return instance_; }
    uint32_t capacity() const { return capacity_; }
    unsigned char *buffer() const { return buffer_; }
    uint32_t bufferSize() const { return bufferSize_; }
    // Whether the sample lies within its slot (see above).
    bool geometryFits() const;

private:
    static constexpr uint64_t kReadPauseNs = 100000;  // 100 microseconds per read

    uint32_t instance_;
    volatile uint32_t *header_;
    unsigned char *buffer_;
    uint32_t readCount_ = 0;
    uint32_t readSlot_ = 0;  // readCount_ % capacity_, kept by each read that copies
    uint32_t stride_;
    uint32_t slotSize_;
    uint32_t bufferSize_;
    uint32_t slotOffset_;
    bool fits_;
    uint32_t capacity_;
    // The last length asked for, whether it is a whole number of samples and how many.
    uint32_t lastLength_ = 0;
    bool lastWhole_ = true;
    uint32_t lastWanted_ = 0;
};

inline uint32_t PfmInstaceRingbuffer::read(void *out, uint32_t length, bool &full, bool &overrun,
                                           const host::Pauses &pauses) {
    // A ring whose sample does not fit its slot (no sample layout included) has nothing
    // to read; a ring without a whole slot in its buffer reads nothing below.
    if (!fits_) return 0;
    // A reader asks for the same length at every read: its samples are counted once.
    if (length != lastLength_) {
        lastWhole_ = length % stride_ == 0;
        lastWanted_ = length / stride_;
        lastLength_ = length;
    }
    if (!lastWhole_) return 0;
    const uint32_t wanted = lastWanted_;
    // The firmware stores the header word after the samples it counts: loaded whole,
    // with acquire ordering, before any of them is copied.
    const uint32_t h = __atomic_load_n(header_, __ATOMIC_ACQUIRE);
    full = (h & 0x80000000u) != 0;
    const uint32_t available = (h & 0x7FFFFFFFu) - readCount_;
    if (available > capacity_) overrun = true;
    uint32_t count = wanted < available ? wanted : available;
    pauses.pause(kReadPauseNs);
    if (count == 0 || capacity_ == 0) return 0;
    auto *dst = static_cast<unsigned char *>(out);
    // Slot (readCount_ + k) % capacity_ for each k, counted on from the first, which the
    // last read left in readSlot_.
    uint64_t slot = readSlot_;
    for (uint32_t k = 0; k < count; ++k) {
        std::memcpy(dst + uint64_t{k} * stride_, buffer_ + slot * slotSize_ + slotOffset_, stride_);
        if (++slot == capacity_) slot = 0;
    }
    const uint32_t before = readCount_;
    readCount_ += count;
    // A count that wrapped round 32 bits starts the slots again from its remainder.
    readSlot_ = readCount_ < before ? readCount_ % capacity_ : static_cast<uint32_t>(slot);
    return count * stride_;
}

class PFM_API PfmBufferManger {
public:
    static constexpr uint64_t kStatusBytes = 40960;
    static constexpr uint64_t kDescriptorBytes = 32;
    static constexpr uint64_t kKickInfoBytes = 4096;

    PfmBufferManger(const proto::PfmProtocol::PfmMemDesc &memory, PfmArchType arch, uint32_t bytesPerInstance,
                    uint32_t instanceCount);
    ~PfmBufferManger();
    PfmBufferManger(const PfmBufferManger &) = delete;
    PfmBufferManger &operator=(const PfmBufferManger &) = delete;

    static uint64_t getStatusBfferSize() { return kStatusBytes; }
    static bool getStatusBufferDesc(PfmBufferBlock block, proto::ProtoStatusBufferDesc &out);
    void *getStatusAddr(PfmBufferBlock block) const;

    uint32_t getStride(const PfmInstanceCell &cell) const;
    // Takes the next sample buffer of size bytes and the next descriptor; false when
    // either no longer fits within the instance area and the memory (or there is no
    // memory mapped), and then nothing changes.
    bool getAddress(unsigned char *&buffer, unsigned char *&descriptor, uint32_t size, uint64_t &bufferOffset,
                    uint64_t &descriptorOffset);
    PfmInstaceRingbuffer *allocateBuffer(const PfmInstanceCell &cell, uint32_t size, uint64_t &bufferOffset,
                                         uint64_t &descriptorOffset);
    // As allocateBuffer with slots of slotSize bytes; null when the cell's sample does not
    // fit a slot.
    PfmInstaceRingbuffer *allocateSharedBuffer(const PfmInstanceCell &cell, uint32_t size, uint64_t &bufferOffset,
                                               uint64_t &descriptorOffset, uint32_t slotSize);
    // A ring with a descriptor of its own over the sample buffer of an existing ring. The
    // existing ring must be one of this manager's, size within its buffer and the cell's
    // sample (slotOffset + stride) within slotSize; otherwise null and nothing is taken.
    PfmInstaceRingbuffer *getSharedBuffer(const PfmInstanceCell &cell, uint32_t size, PfmInstaceRingbuffer *existing,
                                          uint32_t unused, uint64_t &bufferOffset, uint64_t &descriptorOffset,
                                          uint32_t slotOffset, uint32_t slotSize);
    void clearBuffers();

    uint64_t instanceAreaEnd() const { return instanceAreaEnd_; }

private:
    bool owns(const PfmInstaceRingbuffer *ring) const;
    bool takeDescriptor(uint64_t &offset);
    PfmInstaceRingbuffer *makeRing(const PfmInstanceCell &cell, uint32_t size, uint32_t slotSize, uint32_t stride,
                                   uint64_t &bufferOffset, uint64_t &descriptorOffset);

    proto::PfmProtocol::PfmMemDesc memory_;
    uint64_t instanceAreaEnd_;
    PfmArchType arch_;
    uint64_t bufferCursor_;
    uint64_t descriptorCursor_;
    std::vector<std::unique_ptr<PfmInstaceRingbuffer>> rings_;
};

}  // namespace pfm
