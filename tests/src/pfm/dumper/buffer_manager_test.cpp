// The PFM memory layout and the instance ring buffers, over plain host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/pfm/dumper/pfm_buffer_manager.h"
#include "tests/support/dri_fixture.h"

using namespace pfm;

namespace {

// Runs a ring over a small array in the fixture. The tests play the producer by writing the header
// word, and the pauses made by read() are recorded in sleeps instead of being waited out.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current host must be taken before the new one is installed, or TearDown would have
        // nothing to go back to.
        previous = qzmp::linux_::detail::currentHost();
        qzmp::linux_::detail::installHost({nullptr, std::make_shared<pfmtest::NotedSleeps>(sleeps), nullptr});
        // Bytes 0 to 15 hold 0, bytes 16 to 31 hold 1 and so on up to 7, so a copied byte tells
        // which slot it came from.
        for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(i / 16);
    }
    // The installed sleeper records into a member of this fixture, so it has to be replaced before
    // the fixture is destroyed.
    void TearDown() override { qzmp::linux_::detail::installHost(previous); }
    // Sixteen-byte samples in eight slots; slot s is filled with the byte s.
    PfmInstaceRingbuffer ring(uint32_t slotOffset = 0) {
        // 128 / 16 gives the eight slots. The header goes in by address, so a value that a test
        // writes later is seen by the next read.
        return PfmInstaceRingbuffer(3, 128, &header, buffer, 16, 16, slotOffset);
    }
    // The slot number of each sample copied into out.
    static std::vector<int> slotsOf(const unsigned char *out, uint32_t bytes) {
        std::vector<int> s;
        // The first byte of each 16-byte sample stands for the whole; 48 bytes give three slot
        // numbers.
        for (uint32_t i = 0; i < bytes; i += 16) s.push_back(out[i]);
        return s;
    }
    // The low bits count the samples written so far and bit 31 marks the ring as full, so
    // 0x80000005 means five samples and full.
    uint32_t header = 0;
    unsigned char buffer[128];
    std::vector<uint64_t> sleeps;
    qzmp::linux_::detail::HostParts previous;
};

TEST_F(RingTest, AFullRingGivesItsNewSamplesFromTheReadersPosition) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[160] = {};
    bool full = false, overrun = false;
    header = 2;
    ASSERT_EQ(r.read(out, 32, full, overrun), 32u);
    // Five samples written less the two already read leaves three, so 48 bytes come back although
    // 160 were asked for. Each of the two reads pauses once.
    header = 0x80000005u;
    EXPECT_EQ(r.read(out, 160, full, overrun), 48u);
    EXPECT_TRUE(full);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(slotsOf(out, 48), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(sleeps, (std::vector<uint64_t>{100000, 100000}));
}

TEST_F(RingTest, MoreSamplesThanSlotsReportAnOverrunThatStays) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[160] = {};
    // Starting with full set to true shows that a read clears it when the header's top bit is not
    // set.
    bool full = true, overrun = false;
    header = 2;
    ASSERT_EQ(r.read(out, 32, full, overrun), 32u);
    EXPECT_FALSE(full);
    // 20 - 2 = 18 unread samples cannot fit in eight slots, hence the overrun. The read still goes
    // on from slot 2, and the length limits it to four samples, which leaves the reader at 6.
    header = 20;
    EXPECT_EQ(r.read(out, 64, full, overrun), 64u);
    EXPECT_TRUE(overrun);
    EXPECT_EQ(slotsOf(out, 64), (std::vector<int>{2, 3, 4, 5}));
    header = 6;  // nothing new
    EXPECT_EQ(r.read(out, 64, full, overrun), 0u);
    EXPECT_TRUE(overrun);  // never cleared by the reader
}

TEST_F(RingTest, ReadingWrapsAroundTheSlots) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[160] = {};
    bool full = false, overrun = false;
    header = 7;
    ASSERT_EQ(r.read(out, 112, full, overrun), 112u);
    // The count is now 10 and the reader stands at 7, so samples 7, 8 and 9 are new; modulo eight
    // they lie in slots 7, 0 and 1.
    header = 0x8000000Au;
    EXPECT_EQ(r.read(out, 160, full, overrun), 48u);
    EXPECT_EQ(slotsOf(out, 48), (std::vector<int>{7, 0, 1}));
}

TEST_F(RingTest, APartialSampleLengthReturnsAtOnce) {
    // With 64-byte samples a length of 100 is one sample and a part. The whole read is refused,
    // even the sample that would fit, before any pause and before the flags are set.
    PfmInstaceRingbuffer r(3, 640, &header, buffer, 64, 64, 0);
    unsigned char out[100] = {};
    bool full = false, overrun = false;
    header = 0x80000009u;
    EXPECT_EQ(r.read(out, 100, full, overrun), 0u);
    EXPECT_FALSE(full);  // untouched
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(RingTest, EachReadsLengthIsJudgedOnItsOwn) {
    // Whole, partial and whole again: a partial length after a whole one, or the other
    // way round, reads what that length alone would.
    PfmInstaceRingbuffer r = ring();
    unsigned char out[64] = {};
    bool full = false, overrun = false;
    header = 0x80000006u;
    // The refused lengths 20 and 33 must not move the reader. The slots therefore run on without a
    // gap, 0 and 1, then 2 to 4, then 5, which uses up the six samples of the header.
    const struct {
        uint32_t length, bytes;
        std::vector<int> slots;
    } reads[] = {{32, 32, {0, 1}}, {20, 0, {}}, {20, 0, {}}, {48, 48, {2, 3, 4}}, {33, 0, {}}, {16, 16, {5}}};
    for (const auto &read : reads) {
        // Both are reset for each read, so the checks below see the effect of this read alone.
        sleeps.clear();
        full = false;
        EXPECT_EQ(r.read(out, read.length, full, overrun), read.bytes) << read.length;
        EXPECT_EQ(slotsOf(out, read.bytes), read.slots) << read.length;
        EXPECT_EQ(full, read.bytes != 0) << read.length;  // a refused length leaves it untouched
        EXPECT_EQ(sleeps.size(), read.bytes != 0 ? 1u : 0u) << read.length;
    }
}

TEST_F(RingTest, AnEmptyReadStillPauses) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[16];
    bool full = false, overrun = false;
    // The header is still 0, so there is nothing to copy, yet the valid length gets as far as the
    // pause, unlike a refused one.
    EXPECT_EQ(r.read(out, 16, full, overrun), 0u);
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(RingTest, RingsWithoutALayoutOrWithoutASlotReadNothing) {
    unsigned char out[64];
    bool full = false, overrun = false;
    header = 4;
    PfmInstaceRingbuffer noStride(3, 128, &header, buffer, 0, 0, 0);
    EXPECT_EQ(noStride.read(out, 64, full, overrun), 0u);
    // 8 / 16 rounds down to no slots, so the capacity is 0 and the four samples claimed by the
    // header cannot be read.
    PfmInstaceRingbuffer noSlot(3, 8, &header, buffer, 16, 16, 0);  // buffer below one slot
    EXPECT_EQ(noSlot.capacity(), 0u);
    EXPECT_EQ(noSlot.read(out, 64, full, overrun), 0u);
}

TEST_F(RingTest, InterleavedSamplesAreReadAtTheirSlotOffset) {
    // Two 8-byte samples share each 16-byte slot; this ring reads the second half.
    PfmInstaceRingbuffer r(3, 128, &header, buffer, 16, 8, 8);
    // Only the first byte of each second half is marked, with 0x40 plus the slot number; a read
    // from the first half would give the plain slot number instead.
    for (int s = 0; s < 8; ++s) buffer[16 * s + 8] = static_cast<unsigned char>(0x40 + s);
    unsigned char out[24] = {};
    bool full = false, overrun = false;
    header = 3;
    // The samples are 16 bytes apart in the ring but packed in the output, so the three marks
    // arrive 8 bytes apart.
    ASSERT_EQ(r.read(out, 24, full, overrun), 24u);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[8], 0x41);
    EXPECT_EQ(out[16], 0x42);
}

// Ring geometries given by a caller of the exported class: a sample (slot offset + stride)
// must lie within its slot; a ring that does not fit reads nothing, at once, and never
// copies from outside its buffer. The buffer is a heap block of exactly bufferSize bytes,
// byte i holding i, so that a copy from past its end is caught.
TEST_F(RingTest, AGeometryIsReadOnlyWhenEverySampleLiesWithinItsBuffer) {
    struct Case {
        const char *what;
        uint32_t bufferSize, slotSize, stride, slotOffset;
        uint32_t length;    // bytes asked for
        uint32_t capacity;  // expected
        uint32_t bytes;     // expected
    };
    // The two wrapping cases would look valid in 32-bit arithmetic: 0xFFFFFFF8 + 16 becomes 8, and
    // 0xFFFFFFF0 + 0x20 becomes 16, exactly the slot size. Lengths in the refused rows with a
    // stride are whole multiples of it, such as 68 = 4 * 17, so the geometry and not the length
    // causes the refusal. With 70 bytes, 70 / 16 leaves four slots.
    const Case cases[] = {
        {"whole slots, exact fit", 64, 16, 16, 0, 64, 4, 64},
        {"second half of each slot, ends at the slot's end", 64, 16, 8, 8, 32, 4, 32},
        {"a partial slot at the end is not a slot", 70, 16, 16, 0, 64, 4, 64},
        {"one slot that is the whole buffer, read round it", 16, 16, 16, 0, 64, 1, 64},
        {"sample one byte past its slot by the offset", 64, 16, 8, 9, 32, 0, 0},
        {"stride one byte above the slot", 64, 16, 17, 0, 68, 0, 0},
        {"offset + stride wraps around 32 bits", 64, 16, 16, 0xFFFFFFF8u, 64, 0, 0},
        {"huge stride wraps around 32 bits", 64, 16, 0xFFFFFFF0u, 0x20, 0xFFFFFFF0u, 0, 0},
        {"no slot size", 64, 0, 16, 0, 64, 0, 0},
        {"no stride", 64, 16, 0, 0, 64, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> mem(c.bufferSize);
        for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<unsigned char>(i);
        header = 0x80000004u;  // four samples written, ring full
        sleeps.clear();
        PfmInstaceRingbuffer r(3, c.bufferSize, &header, mem.data(), c.slotSize, c.stride, c.slotOffset);
        EXPECT_EQ(r.capacity(), c.capacity);
        // 256 bytes are enough for the 64 that the accepted cases copy at most, but not for the
        // huge length asked for in one refused case.
        std::vector<unsigned char> out(256, 0xAA);  // refused reads never get to copy
        bool full = false, overrun = false;
        EXPECT_EQ(r.read(out.data(), c.length, full, overrun), c.bytes);
        if (c.bytes == 0) {
            EXPECT_FALSE(full);  // untouched
            EXPECT_TRUE(sleeps.empty());
            EXPECT_EQ(out[0], 0xAA);
        } else {
            EXPECT_TRUE(full);
            // Sample k starts at k * slotSize + slotOffset (wrapping round the slots).
            for (uint32_t k = 0; k * c.stride < c.bytes; ++k) {
                const uint32_t slot = k % c.capacity;
                EXPECT_EQ(out[k * c.stride], (slot * c.slotSize + c.slotOffset) & 0xFF) << k;
                EXPECT_EQ(out[(k + 1) * c.stride - 1], (slot * c.slotSize + c.slotOffset + c.stride - 1) & 0xFF) << k;
            }
        }
    }
}

TEST_F(RingTest, ARingWithoutHeaderOrBufferReadsNothing) {
    unsigned char out[64];
    bool full = false, overrun = false;
    PfmInstaceRingbuffer noHeader(3, 128, nullptr, buffer, 16, 16, 0);
    EXPECT_EQ(noHeader.capacity(), 0u);
    EXPECT_EQ(noHeader.read(out, 64, full, overrun), 0u);
    // Samples are announced here so that the missing buffer, and not an empty ring, is what makes
    // the read return 0.
    header = 4;
    PfmInstaceRingbuffer noBuffer(3, 128, &header, nullptr, 16, 16, 0);
    EXPECT_EQ(noBuffer.read(out, 64, full, overrun), 0u);
    // Neither read paused, so both rings were refused before the wait.
    EXPECT_TRUE(sleeps.empty());
}

// Gives a buffer manager plain host memory to lay out, owned by the fixture. The tests compare the
// offsets and pointers it hands out with positions in that block.
class LayoutTest : public ::testing::Test {
protected:
    proto::PfmProtocol::PfmMemDesc memory(uint64_t size) {
        // The filler 0xEE makes zeroed bytes visible. A call with a larger size may move the
        // block, which would leave an earlier manager with dangling pointers; a call with the same
        // size only refills it.
        bytes.assign(size, 0xEE);
        return {bytes.data(), size};
    }
    std::vector<unsigned char> bytes;
};

TEST_F(LayoutTest, SampleBuffersAndDescriptorsFollowTheStatusArea) {
    const uint32_t B = 1048576;
    PfmBufferManger m(memory(4096 + 3 * uint64_t{B} + 4096 + 40960), PFM_ARCH_WB2, B, 3);
    // The sample buffers start at 40960 and take 3 * 1048576 bytes, so they end at 3186688. The
    // descriptors follow there, 32 bytes each, and the last 4096 bytes are the kick info page.
    EXPECT_EQ(m.instanceAreaEnd(), 3186688u);
    unsigned char *buffer = nullptr, *descriptor = nullptr;
    uint64_t b = 0, d = 0;
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.getAddress(buffer, descriptor, B, b, d)) << i;
        EXPECT_EQ(b, 40960 + i * B);
        EXPECT_EQ(d, 3186688 + 32 * i);
        EXPECT_EQ(buffer, bytes.data() + b);
        EXPECT_EQ(descriptor, bytes.data() + d);
    }
    // The three instances are used up, so a fourth buffer would run past the instance area.
    EXPECT_FALSE(m.getAddress(buffer, descriptor, B, b, d));
    EXPECT_EQ(d, 3186688u + 64);  // unchanged by the failure
}

TEST_F(LayoutTest, DescriptorsNeverReachTheKickInfoPage) {
    // Room for three sample buffers but for a single descriptor before the last page.
    PfmBufferManger m(memory(40960 + 3 * 4096 + 32 + 4096), PFM_ARCH_WB2, 4096, 3);
    unsigned char *buffer = nullptr, *descriptor = nullptr;
    uint64_t b = 0, d = 0;
    EXPECT_TRUE(m.getAddress(buffer, descriptor, 4096, b, d));
    // The descriptors start at 40960 + 12288 = 53248 and the last page starts 32 bytes later. A
    // second descriptor would lie in that page, so the call fails although two sample buffers are
    // still free.
    EXPECT_FALSE(m.getAddress(buffer, descriptor, 4096, b, d));
    PfmInstanceCell cell{0, 0, 1, 0};
    EXPECT_EQ(m.allocateBuffer(cell, 4096, b, d), nullptr);
}

TEST_F(LayoutTest, ClearingZeroesDescriptorsAndKickInfoAndStartsOver) {
    // The status area, two sample buffers, one page for descriptors and one for the kick info.
    const uint64_t size = 40960 + 2 * 4096 + 4096 + 4096;
    PfmBufferManger m(memory(size), PFM_ARCH_WB2, 4096, 2);
    PfmInstanceCell cell{0, 1, 1, 0};
    uint64_t b = 0, d = 0;
    PfmInstaceRingbuffer *ring = m.allocateBuffer(cell, 4096, b, d);
    ASSERT_NE(ring, nullptr);
    // This cell has 256-byte samples, so a 4096-byte buffer holds 16 of them.
    EXPECT_EQ(ring->capacity(), 4096u / m.getStride(cell));
    m.clearBuffers();
    // The range runs from the first descriptor to the last byte of the memory, so it covers the
    // kick info page too.
    for (uint64_t off = m.instanceAreaEnd(); off < size; ++off) ASSERT_EQ(bytes[off], 0) << off;
    EXPECT_EQ(bytes[40960], 0xEE);  // sample buffers are left alone
    ASSERT_NE(m.allocateBuffer(cell, 4096, b, d), nullptr);
    // Both offsets are the first ones again, so clearing has given back the room of the earlier
    // ring.
    EXPECT_EQ(b, 40960u);
    EXPECT_EQ(d, m.instanceAreaEnd());
}

TEST_F(LayoutTest, ACellWithoutASampleLayoutGetsNoRingAndTakesNoRoom) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_JD1, 4096, 2);
    uint64_t b = 7, d = 7;
    EXPECT_EQ(m.getStride(PfmInstanceCell{0, 8, 0, 0}), 0u);
    EXPECT_EQ(m.allocateBuffer(PfmInstanceCell{0, 8, 0, 0}, 4096, b, d), nullptr);
    // This refills the same storage, as the size has not changed, so the first manager can still
    // be used below.
    PfmBufferManger none(memory(40960 + 2 * 4096 + 8192), static_cast<PfmArchType>(2), 4096, 2);
    EXPECT_EQ(none.allocateBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d), nullptr);
    EXPECT_EQ(m.getStride(PfmInstanceCell{255, 5, 0, 0}), 128u);  // a ddrc cell
    ASSERT_NE(m.allocateBuffer(PfmInstanceCell{255, 5, 0, 0}, 4096, b, d), nullptr);
    // The buffer is the first one in the area, which shows that the refused cell took no room.
    EXPECT_EQ(b, 40960u);
}

TEST_F(LayoutTest, ASharedRingReadsTheExistingBufferWithADescriptorOfItsOwn) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_WB2, 4096, 2);
    uint64_t b1 = 0, d1 = 0, b2 = 0, d2 = 0;
    PfmInstaceRingbuffer *first = m.allocateSharedBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b1, d1, 1024);
    ASSERT_NE(first, nullptr);
    // The slot size given, 1024, decides the capacity and not the 256-byte sample: 4096 / 1024 =
    // 4. The rest of each slot is left for other rings.
    EXPECT_EQ(first->capacity(), 4u);
    PfmInstaceRingbuffer *second = m.getSharedBuffer(PfmInstanceCell{0, 1, 2, 0}, 4096, first, 0, b2, d2, 512, 1024);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(b2, b1);
    // Sharing saves a sample buffer but not a descriptor; the second ring gets the next 32-byte
    // one.
    EXPECT_EQ(d2, d1 + 32);
    EXPECT_EQ(second->buffer(), first->buffer());
}

// Slot geometries handed to the manager: the shared forms refuse a sample that does not
// fit its slot and a size beyond the lent buffer, and a refusal takes no room. wb2 cells:
// instance 1 has 256-byte samples, instance 0 512-byte ones.
TEST_F(LayoutTest, SharedRingsRefuseSlotsTheirSamplesDoNotFit) {
    struct Case {
        const char *what;
        uint32_t instance;  // of the shared cell
        uint32_t size, slotOffset, slotSize;
        bool made;
    };
    // A sample fits if offset + stride does not exceed the slot size: 768 + 256 = 1024 passes and
    // 769 + 256 = 1025 does not. In 32 bits 0xFFFFFF80 + 256 would wrap to 128 and seem to fit.
    const Case cases[] = {
        {"exact fit at the end of the slot", 1, 4096, 768, 1024, true},
        {"the whole lent buffer, one slot", 0, 4096, 0, 4096, true},
        {"one byte past the slot", 1, 4096, 769, 1024, false},
        {"a slot below the stride", 0, 4096, 0, 511, false},
        {"one byte beyond the lent buffer", 1, 4097, 0, 1024, false},
        {"slot offset + stride wraps around 32 bits", 1, 4096, 0xFFFFFF80u, 1024, false},
        {"no slot size", 1, 4096, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each case makes the descriptor offsets below start from the same
        // place.
        PfmBufferManger m(memory(40960 + 2 * 4096 + 4096 + 4096), PFM_ARCH_WB2, 4096, 2);
        uint64_t b1 = 0, d1 = 0, b = 0, d = 0;
        PfmInstaceRingbuffer *lender = m.allocateSharedBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b1, d1, 1024);
        ASSERT_NE(lender, nullptr);
        PfmInstaceRingbuffer *shared =
            m.getSharedBuffer(PfmInstanceCell{0, 1, c.instance, 0}, c.size, lender, 0, b, d, c.slotOffset, c.slotSize);
        EXPECT_EQ(shared != nullptr, c.made);
        // The next descriptor shows whether the refusal took one.
        ASSERT_NE(m.allocateBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d), nullptr);
        // The lender holds the descriptor at d1. An accepted shared ring holds the next, so this
        // allocation gets d1 + 64; after a refusal it gets d1 + 32.
        EXPECT_EQ(d, d1 + (c.made ? 64 : 32));
    }
}

TEST_F(LayoutTest, ASharedRingNeedsALenderOfTheSameManager) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_WB2, 4096, 2);
    // The second manager needs a block of its own, since the fixture holds only one at a time.
    std::vector<unsigned char> other(40960 + 4096 + 8192);
    PfmBufferManger n(proto::PfmProtocol::PfmMemDesc{other.data(), other.size()}, PFM_ARCH_WB2, 4096, 1);
    uint64_t b = 0, d = 0;
    PfmInstaceRingbuffer *foreign = n.allocateBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d);
    ASSERT_NE(foreign, nullptr);
    uint32_t h = 0;
    unsigned char loose[4096];
    PfmInstaceRingbuffer unowned(1, sizeof loose, &h, loose, 256, 256, 0);
    const PfmInstanceCell cell{0, 1, 1, 0};
    // Slot size 256 with offset 0 suits this cell exactly, so only the lender can be the reason
    // for each refusal here.
    EXPECT_EQ(m.getSharedBuffer(cell, 4096, foreign, 0, b, d, 0, 256), nullptr);
    EXPECT_EQ(m.getSharedBuffer(cell, 4096, &unowned, 0, b, d, 0, 256), nullptr);
    EXPECT_EQ(m.getSharedBuffer(cell, 4096, nullptr, 0, b, d, 0, 256), nullptr);
    // A pointer that is no ring at all is refused by its value, without being read.
    auto *garbage = reinterpret_cast<PfmInstaceRingbuffer *>(uintptr_t{0x10});
    EXPECT_EQ(m.getSharedBuffer(cell, 4096, garbage, 0, b, d, 0, 256), nullptr);
}

TEST_F(LayoutTest, ASharedAllocationRefusesASlotBelowTheStrideAndTakesNoRoom) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_WB2, 4096, 2);
    uint64_t b = 0, d = 0;
    // The cell's samples take 256 bytes, so a slot of 255 is one byte short and 256 is the
    // smallest that passes.
    EXPECT_EQ(m.allocateSharedBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d, 255), nullptr);
    ASSERT_NE(m.allocateSharedBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d, 256), nullptr);
    EXPECT_EQ(b, 40960u);
    EXPECT_EQ(d, m.instanceAreaEnd());
}

// Sample buffers stay within the instance area and the memory, whatever the sizes given.
TEST_F(LayoutTest, SampleBuffersStayWithinTheMemory) {
    struct Case {
        const char *what;
        uint64_t memorySize;
        uint32_t bytesPerInstance, instanceCount, size;
        bool fits;
    };
    // In the fourth case the area is 2^31 * 2^31 = 2^62 bytes, which would be 0 if cut to 32 bits,
    // while the memory has only 65536. In the last, 40960 + 0xFFFFFFFF would wrap to 40959 in 32
    // bits and seem to lie inside the memory.
    const Case cases[] = {
        {"exact fit", 40960 + 4096 + 4096 + 4096, 4096, 1, 4096, true},
        {"one byte beyond the instance area", 40960 + 8192 + 8192, 4096, 1, 4097, false},
        {"memory one byte short of the buffer", 40960 + 4095, 4096, 1, 4096, false},
        {"instance area beyond 32 bits, small memory", 65536, 0x80000000u, 0x80000000u, 0xFFFFFFFFu, false},
        {"largest size", 40960 + 8192, 4096, 1, 0xFFFFFFFFu, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PfmBufferManger m(memory(c.memorySize), PFM_ARCH_WB2, c.bytesPerInstance, c.instanceCount);
        unsigned char *buffer = nullptr, *descriptor = nullptr;
        uint64_t b = 0, d = 0;
        EXPECT_EQ(m.getAddress(buffer, descriptor, c.size, b, d), c.fits);
        if (c.fits) {
            // The end is computed in 64 bits, because b is a uint64_t, so the check itself cannot
            // wrap for these sizes.
            EXPECT_LE(b + c.size, c.memorySize);
        }
    }
    // The size is large enough for the request, so the null address alone makes the call fail.
    PfmBufferManger unmapped(proto::PfmProtocol::PfmMemDesc{nullptr, 1 << 20}, PFM_ARCH_WB2, 4096, 1);
    unsigned char *buffer = nullptr, *descriptor = nullptr;
    uint64_t b = 0, d = 0;
    EXPECT_FALSE(unmapped.getAddress(buffer, descriptor, 4096, b, d));
}

TEST_F(LayoutTest, StatusBlocks) {
    struct Case {
        uint32_t block;
        bool known;
        uint64_t offset, size;
    };
    // Each block begins where the one before ends, for example 8192 + 32768 = 40960. An unknown
    // block number is reported by false from one function and by a null address from the other.
    const Case cases[] = {
        {0, true, 0, 4096}, {1, true, 4096, 4096}, {2, true, 8192, 32768}, {3, true, 40960, 32768}, {4, false, 0, 0}};
    PfmBufferManger m(memory(65536), PFM_ARCH_WB2, 4096, 1);
    for (const Case &c : cases) {
        proto::ProtoStatusBufferDesc d;
        auto block = static_cast<PfmBufferBlock>(c.block);
        EXPECT_EQ(PfmBufferManger::getStatusBufferDesc(block, d), c.known) << c.block;
        if (c.known) {
            EXPECT_EQ(d.offset, c.offset) << c.block;
            EXPECT_EQ(d.size, c.size) << c.block;
            EXPECT_EQ(m.getStatusAddr(block), bytes.data() + c.offset) << c.block;
        } else {
            EXPECT_EQ(m.getStatusAddr(block), nullptr);
        }
    }
    // The status area is blocks 0 to 2 together, 4096 + 4096 + 32768 bytes. Block 3 starts at its
    // end, which is also where the sample buffers begin.
    EXPECT_EQ(PfmBufferManger::getStatusBfferSize(), 40960u);
}

}  // namespace
