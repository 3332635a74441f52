// The PFM memory layout and the instance ring buffers, over plain host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/pfm/lib/dumper/pfm_buffer_manager.h"
#include "src/pfm/lib/platform/pfm_host.h"

using namespace pfm;

namespace {

// Gives each test a ring over a local buffer and a header word that the test sets by hand to play
// the writer. Pauses go to the sleep hook, so they are recorded and not waited for.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::Hooks hooks;
        hooks.sleepNs = [this](uint64_t ns) { sleeps.push_back(ns); };
        host::setHooks(hooks);
        // Integer division gives bytes 0 to 15 the value 0, bytes 16 to 31 the value 1, and so on
        // up to 7, so any copied byte tells which slot it came from.
        for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(i / 16);
    }
    void TearDown() override { host::resetHooks(); }
    // Sixteen-byte samples in eight slots; slot s is filled with the byte s.
    PfmInstaceRingbuffer ring(uint32_t slotOffset = 0) {
        // 128 bytes with a 16-byte stride make eight slots. Stride and sample size are passed
        // separately, and they differ when samples are interleaved.
        return PfmInstaceRingbuffer(3, 128, &header, buffer, 16, 16, slotOffset);
    }
    // The slot number of each sample copied into out.
    static std::vector<int> slotsOf(const unsigned char *out, uint32_t bytes) {
        std::vector<int> s;
        for (uint32_t i = 0; i < bytes; i += 16) s.push_back(out[i]);
        return s;
    }
    // The low bits hold the running number of samples written, not a slot index, and the top bit
    // marks the ring as full: 0x80000005 means five samples and full.
    uint32_t header = 0;
    unsigned char buffer[128];
    std::vector<uint64_t> sleeps;
};

TEST_F(RingTest, AFullRingGivesItsNewSamplesFromTheReadersPosition) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[160] = {};
    bool full = false, overrun = false;
    header = 2;
    ASSERT_EQ(r.read(out, 32, full, overrun), 32u);
    // Two samples were already read, so a count of 5 leaves three new ones: 3 * 16 = 48 bytes,
    // although 160 were asked for. The full bit must not be taken as part of the count.
    header = 0x80000005u;
    EXPECT_EQ(r.read(out, 160, full, overrun), 48u);
    EXPECT_TRUE(full);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(slotsOf(out, 48), (std::vector<int>{2, 3, 4}));
    // One pause of 100000 ns for each of the two reads.
    EXPECT_EQ(sleeps, (std::vector<uint64_t>{100000, 100000}));
}

TEST_F(RingTest, MoreSamplesThanSlotsReportAnOverrunThatStays) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[160] = {};
    bool full = true, overrun = false;
    header = 2;
    ASSERT_EQ(r.read(out, 32, full, overrun), 32u);
    // The flag went in as true, so the read does write it, also when the ring is not full.
    EXPECT_FALSE(full);
    // 20 written minus 2 read is 18 new samples, more than the eight slots can hold, hence the
    // overrun. Reading still goes on from the reader's position, and 64 bytes yield slots 2 to 5.
    header = 20;
    EXPECT_EQ(r.read(out, 64, full, overrun), 64u);
    EXPECT_TRUE(overrun);
    EXPECT_EQ(slotsOf(out, 64), (std::vector<int>{2, 3, 4, 5}));
    // The reader now stands at 2 + 4 = 6, so a count of 6 means no new samples. The overrun flag
    // belongs to the caller, who has to clear it before relying on it for a later read.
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
    // The count goes on to 10 while the reader is at 7, so samples 7, 8 and 9 are due; modulo
    // eight slots they lie in slots 7, 0 and 1.
    header = 0x8000000Au;
    EXPECT_EQ(r.read(out, 160, full, overrun), 48u);
    EXPECT_EQ(slotsOf(out, 48), (std::vector<int>{7, 0, 1}));
}

TEST_F(RingTest, APartialSampleLengthReturnsAtOnce) {
    PfmInstaceRingbuffer r(3, 640, &header, buffer, 64, 64, 0);
    unsigned char out[100] = {};
    bool full = false, overrun = false;
    // Nine samples are available and the full bit is set, so the zero result comes from the length
    // alone: 100 is not a multiple of the 64-byte sample. The check precedes both the flags and
    // the pause.
    header = 0x80000009u;
    EXPECT_EQ(r.read(out, 100, full, overrun), 0u);
    EXPECT_FALSE(full);  // untouched
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(RingTest, AnEmptyReadStillPauses) {
    PfmInstaceRingbuffer r = ring();
    unsigned char out[16];
    bool full = false, overrun = false;
    // Header and reader are both at 0, so nothing is copied, yet the pause still happens; a caller
    // polling in a loop therefore does not spin.
    EXPECT_EQ(r.read(out, 16, full, overrun), 0u);
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(RingTest, RingsWithoutALayoutOrWithoutASlotReadNothing) {
    unsigned char out[64];
    bool full = false, overrun = false;
    // Four samples are announced, so the zero results below are due to the rings and not to a lack
    // of data. Both cases would otherwise risk a division by a zero stride or a zero slot count.
    header = 4;
    PfmInstaceRingbuffer noStride(3, 128, &header, buffer, 0, 0, 0);
    EXPECT_EQ(noStride.read(out, 64, full, overrun), 0u);
    PfmInstaceRingbuffer noSlot(3, 8, &header, buffer, 16, 16, 0);  // buffer below one slot
    EXPECT_EQ(noSlot.capacity(), 0u);
    EXPECT_EQ(noSlot.read(out, 64, full, overrun), 0u);
}

TEST_F(RingTest, InterleavedSamplesAreReadAtTheirSlotOffset) {
    // Two 8-byte samples share each 16-byte slot; this ring reads the second half.
    PfmInstaceRingbuffer r(3, 128, &header, buffer, 16, 8, 8);
    // The second halves start at bytes 8, 24, 40 and so on. The first halves keep the plain slot
    // numbers 0 to 7, so reading the wrong half would show at once.
    for (int s = 0; s < 8; ++s) buffer[16 * s + 8] = static_cast<unsigned char>(0x40 + s);
    unsigned char out[24] = {};
    bool full = false, overrun = false;
    header = 3;
    // Samples are packed in the output without the gaps of the buffer: three 8-byte samples fill
    // 24 bytes and start at 0, 8 and 16.
    ASSERT_EQ(r.read(out, 24, full, overrun), 24u);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[8], 0x41);
    EXPECT_EQ(out[16], 0x42);
}

class LayoutTest : public ::testing::Test {
protected:
    // The returned description points into `bytes`. A later call with the same size refills the
    // same storage, so two managers made that way share memory; a larger size may reallocate and
    // invalidate earlier pointers. The 0xEE fill makes any zeroing visible.
    proto::PfmProtocol::PfmMemDesc memory(uint64_t size) {
        bytes.assign(size, 0xEE);
        return {bytes.data(), size};
    }
    std::vector<unsigned char> bytes;
};

TEST_F(LayoutTest, SampleBuffersAndDescriptorsFollowTheStatusArea) {
    const uint32_t B = 1048576;
    PfmBufferManger m(memory(4096 + 3 * uint64_t{B} + 4096 + 40960), PFM_ARCH_WB2, B, 3);
    // 40960 bytes of status area plus 3 * 1048576 of sample buffers. The two pages left after that
    // are for the descriptors and, last, the kick info.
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
    // The fourth request exceeds the three instances the manager was made for.
    EXPECT_FALSE(m.getAddress(buffer, descriptor, B, b, d));
    EXPECT_EQ(d, 3186688u + 64);  // unchanged by the failure
}

TEST_F(LayoutTest, DescriptorsNeverReachTheKickInfoPage) {
    // Room for three sample buffers but for a single descriptor before the last page.
    PfmBufferManger m(memory(40960 + 3 * 4096 + 32 + 4096), PFM_ARCH_WB2, 4096, 3);
    unsigned char *buffer = nullptr, *descriptor = nullptr;
    uint64_t b = 0, d = 0;
    // The sample area ends at 40960 + 3 * 4096 = 53248 and the last page starts at 53280. One
    // 32-byte descriptor fits exactly between them; a second would start inside the last page, so
    // it is refused although a sample buffer is still free.
    EXPECT_TRUE(m.getAddress(buffer, descriptor, 4096, b, d));
    EXPECT_FALSE(m.getAddress(buffer, descriptor, 4096, b, d));
    PfmInstanceCell cell{0, 0, 1, 0};
    EXPECT_EQ(m.allocateBuffer(cell, 4096, b, d), nullptr);
}

TEST_F(LayoutTest, ClearingZeroesDescriptorsAndKickInfoAndStartsOver) {
    const uint64_t size = 40960 + 2 * 4096 + 4096 + 4096;
    PfmBufferManger m(memory(size), PFM_ARCH_WB2, 4096, 2);
    PfmInstanceCell cell{0, 1, 1, 0};
    uint64_t b = 0, d = 0;
    PfmInstaceRingbuffer *ring = m.allocateBuffer(cell, 4096, b, d);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->capacity(), 4096u / m.getStride(cell));
    m.clearBuffers();
    // Covers the descriptor page and the kick info page after it, from 49152 up to the end of the
    // memory.
    for (uint64_t off = m.instanceAreaEnd(); off < size; ++off) ASSERT_EQ(bytes[off], 0) << off;
    EXPECT_EQ(bytes[40960], 0xEE);  // sample buffers are left alone
    ASSERT_NE(m.allocateBuffer(cell, 4096, b, d), nullptr);
    // After clearing, allocation begins again at the first sample buffer and the first descriptor.
    EXPECT_EQ(b, 40960u);
    EXPECT_EQ(d, m.instanceAreaEnd());
}

TEST_F(LayoutTest, ACellWithoutASampleLayoutGetsNoRingAndTakesNoRoom) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_JD1, 4096, 2);
    uint64_t b = 7, d = 7;
    EXPECT_EQ(m.getStride(PfmInstanceCell{0, 8, 0, 0}), 0u);
    EXPECT_EQ(m.allocateBuffer(PfmInstanceCell{0, 8, 0, 0}, 4096, b, d), nullptr);
    // The cell has a layout on WB2, as other tests here show, so it is the arch value that leaves
    // it without a ring.
    PfmBufferManger none(memory(40960 + 2 * 4096 + 8192), static_cast<PfmArchType>(2), 4096, 2);
    EXPECT_EQ(none.allocateBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b, d), nullptr);
    EXPECT_EQ(m.getStride(PfmInstanceCell{255, 5, 0, 0}), 128u);  // a ddrc cell
    ASSERT_NE(m.allocateBuffer(PfmInstanceCell{255, 5, 0, 0}, 4096, b, d), nullptr);
    // The first successful allocation gets the very first buffer, so the refused cell before it
    // used up no space.
    EXPECT_EQ(b, 40960u);
}

TEST_F(LayoutTest, ASharedRingReadsTheExistingBufferWithADescriptorOfItsOwn) {
    PfmBufferManger m(memory(40960 + 2 * 4096 + 8192), PFM_ARCH_WB2, 4096, 2);
    uint64_t b1 = 0, d1 = 0, b2 = 0, d2 = 0;
    PfmInstaceRingbuffer *first =
        m.allocateSharedBuffer(PfmInstanceCell{0, 1, 1, 0}, 4096, b1, d1, 1024);
    ASSERT_NE(first, nullptr);
    // 4096 / 1024 = 4: a shared ring takes its stride from the argument and not from the layout of
    // the cell.
    EXPECT_EQ(first->capacity(), 4u);
    PfmInstaceRingbuffer *second =
        m.getSharedBuffer(PfmInstanceCell{0, 1, 2, 0}, 4096, first, 0, b2, d2, 512, 1024);
    ASSERT_NE(second, nullptr);
    // Both rings read the same sample memory, but the second takes the next 32-byte descriptor, so
    // sharing saves buffer space and not descriptors.
    EXPECT_EQ(b2, b1);
    EXPECT_EQ(d2, d1 + 32);
    EXPECT_EQ(second->buffer(), first->buffer());
}

TEST_F(LayoutTest, StatusBlocks) {
    struct Case {
        uint32_t block;
        bool known;
        uint64_t offset, size;
    };
    // Blocks 0 to 2 lie back to back and end at 40960, where the sample buffers begin. Block 3
    // starts right there, so it is not counted in the 40960 bytes of status size checked at the
    // end. Block 4 is unknown and must give false and a null address.
    const Case cases[] = {{0, true, 0, 4096},        {1, true, 4096, 4096},
                          {2, true, 8192, 32768},    {3, true, 40960, 32768},
                          {4, false, 0, 0}};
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
    EXPECT_EQ(PfmBufferManger::getStatusBfferSize(), 40960u);
}

}  // namespace
