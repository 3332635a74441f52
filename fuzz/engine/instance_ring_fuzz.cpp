// The PFM memory as the firmware leaves it, read back through the buffer manager's
// instance rings: the layout (sizes, slot sizes and slot offsets as any caller of
// the exported classes may give them) and the header words and samples are taken
// from the input.  No read may touch a byte outside the PFM memory, and a ring
// never hands out more than it was asked for.
//
// Input: byte 0 the chip (mod 4: wb2, jd1, jd1s, none), u16 memory size beyond the
// status area (in units of 8 bytes), u32 bytes per instance, u32 instance count;
// then operations, one opcode byte each followed by its arguments (see below).
// Also a ring made directly over a block of its own from the first operation's
// bytes.  Sleeps go to the host seam's kernel I/O, which returns at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cml/linux/host.h"
#include "src/pfm/dumper/pfm_buffer_manager.h"

namespace {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian; the bytes are taken in order.
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | uint32_t{u16()} << 16;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

struct Ring {
    pfm::PfmInstaceRingbuffer *ring;
    uint64_t descriptorOffset;
};

constexpr uint32_t kMaxRead = 1u << 16;

// Reads once into a block of exactly the length asked for.
void readOnce(pfm::PfmInstaceRingbuffer &ring, uint32_t length) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[length == 0 ? 1 : length]);
    bool full = false, overrun = false;
    if (ring.read(out.get(), length, full, overrun) > length) std::abort();
}

// The rings pause between reads; the engine pauses through the host seam.
struct NoSleep final : qzmp::linux_::KernelIo {
    int nanosleep(const timespec *, timespec *) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qzmp::linux_::detail::installHost({nullptr, std::make_shared<NoSleep>(), nullptr});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    static const uint32_t kChips[] = {pfm::PFM_ARCH_WB2, pfm::PFM_ARCH_JD1, pfm::PFM_ARCH_JD1S, 2};
    const auto arch = static_cast<pfm::PfmArchType>(kChips[in.u8() % 4]);
    const uint64_t memorySize = pfm::PfmBufferManger::kStatusBytes + uint64_t{in.u16()} * 8;
    const uint32_t bytesPerInstance = in.u32();
    const uint32_t instanceCount = in.u32();

    // A ring over a block of its own, with the caller's geometry.
    {
        const uint32_t bufferSize = in.u16();
        const uint32_t slotSize = in.u32(), stride = in.u32(), slotOffset = in.u32();
        std::unique_ptr<unsigned char[]> block(new unsigned char[bufferSize == 0 ? 1 : bufferSize]);
        std::memset(block.get(), 0x5A, bufferSize == 0 ? 1 : bufferSize);
        uint32_t header = in.u32();
        pfm::PfmInstaceRingbuffer ring(1, bufferSize, &header, block.get(), slotSize, stride, slotOffset);
        readOnce(ring, in.u32() % kMaxRead);
        header = in.u32();
        readOnce(ring, in.u32() % kMaxRead);
    }

    std::unique_ptr<unsigned char[]> memory(new unsigned char[memorySize]());
    pfm::PfmBufferManger manager(pfm::proto::PfmProtocol::PfmMemDesc{memory.get(), memorySize}, arch, bytesPerInstance,
                                 instanceCount);
    std::vector<Ring> rings;
    unsigned char lone[64] = {};
    uint32_t loneHeader = 0;
    pfm::PfmInstaceRingbuffer unowned(2, sizeof lone, &loneHeader, lone, 16, 16, 0);

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.u8() % 6;
        const pfm::PfmInstanceCell cell{in.u8(), in.u8(), in.u8(), in.u8()};
        uint64_t bufferOffset = 0, descriptorOffset = 0;
        pfm::PfmInstaceRingbuffer *made = nullptr;
        switch (op) {
        case 0:  // a sample buffer of the cell's stride
            made = manager.allocateBuffer(cell, in.u32(), bufferOffset, descriptorOffset);
            break;
        case 1: {  // a sample buffer of the caller's slot size
            const uint32_t size = in.u32();
            made = manager.allocateSharedBuffer(cell, size, bufferOffset, descriptorOffset, in.u32());
            break;
        }
        case 2: {  // a second reader over an existing buffer (or over none of ours)
            const uint8_t pick = in.u8();
            pfm::PfmInstaceRingbuffer *lender = nullptr;
            if (pick == 0xFF)
                lender = &unowned;
            else if (!rings.empty())
                lender = rings[pick % rings.size()].ring;
            const uint32_t size = in.u32(), slotOffset = in.u32(), slotSize = in.u32();
            made = manager.getSharedBuffer(cell, size, lender, 0, bufferOffset, descriptorOffset, slotOffset, slotSize);
            break;
        }
        case 3: {  // the firmware bumps a ring's header word
            const uint8_t pick = in.u8();
            const uint32_t header = in.u32();
            if (!rings.empty()) {
                const uint64_t at = rings[pick % rings.size()].descriptorOffset;
                if (at + 4 > memorySize) std::abort();
                std::memcpy(memory.get() + at, &header, 4);
            }
            break;
        }
        case 4: {  // the caller reads a ring
            const uint8_t pick = in.u8();
            const uint32_t length = in.u32() % kMaxRead;
            if (!rings.empty()) readOnce(*rings[pick % rings.size()].ring, length);
            break;
        }
        case 5:  // a new configuration: the rings are gone
            manager.clearBuffers();
            rings.clear();
            break;
        }
        if (made != nullptr) {
            // Both the sample buffer and the descriptor lie within the memory.
            if (descriptorOffset + pfm::PfmBufferManger::kDescriptorBytes > memorySize || bufferOffset > memorySize)
                std::abort();
            rings.push_back({made, descriptorOffset});
        }
    }
    return 0;
}
