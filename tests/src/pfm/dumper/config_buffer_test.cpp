// The firmware's GPU and MSS configuration blocks, read back byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "src/pfm/dumper/pfm_config_buffer.h"

using namespace pfm::proto;

namespace {

// Assembles four bytes with the lowest address as the least significant, whatever the host's byte
// order: the loop starts at off + 3 and shifts upward, so the bytes 00 01 00 00 give 256. The cast
// keeps bytes from 0x80 up from being sign-extended into the higher bits, and at() throws when a
// block is shorter than expected.
uint32_t u32(const std::string &b, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(off + i));
    return v;
}
// The low half comes first. Each half is widened before the shift, since shifting a 32-bit value
// by 32 is undefined.
uint64_t u64(const std::string &b, size_t off) { return uint64_t(u32(b, off)) | uint64_t(u32(b, off + 4)) << 32; }

// The two firmware parameters differ so that swapping them in the block would show. One MiB per
// instance turns into 256 pages of 4096 bytes.
ProtoGlobalConfig global(uint8_t mss, uint32_t trigger) {
    ProtoGlobalConfig g;
    g.bytesPerInstance = 1048576;
    g.triggerMode = trigger;
    g.firmwareParamA = 65535;
    g.firmwareParamB = 7;
    g.mssEnable = mss;
    return g;
}

// Takes the buffer offset before the descriptor offset, while both blocks store the descriptor
// address first. Both are offsets here; the blocks hold them added to the base address.
ProtoInstanceConfig instance(uint32_t core, uint32_t w, uint32_t i, uint32_t group, uint64_t buffer,
                             uint64_t descriptor, uint16_t stride) {
    ProtoInstanceConfig c;
    c.coreId = core;
    c.driverWrapper = w;
    c.driverInstance = i;
    c.groupWord = group;
    c.bufferOffset = buffer;
    c.descriptorOffset = descriptor;
    c.strideUnits = stride;
    return c;
}

TEST(ConfigBuffer, AnEmptyListSerialisesToNothingThoughTheSizeCountsTheHeader) {
    // With no records the size is the header alone, 104 or 36 bytes. A non-empty size therefore
    // doesn't prove that getConfigData() has bytes to index.
    GpuPfmConfigBuffer gpu(0x200000000);
    MssPfmConfigBuffer mss(0x200000000);
    EXPECT_EQ(gpu.getConfigSizeBytes(), 104u);
    EXPECT_EQ(mss.getConfigSizeBytes(), 36u);
    EXPECT_TRUE(gpu.getConfigData().empty());
    EXPECT_TRUE(mss.getConfigData().empty());
}

TEST(ConfigBuffer, TheGpuBlockCarriesHeaderAndRecordsAtTheirOffsets) {
    const uint64_t base = 0x200000000;
    GpuPfmConfigBuffer gpu(base);
    gpu.setKickinfoOffset(5287936);
    gpu.setPfmGlobalConfig(global(0, 1));
    gpu.setPfmInstanceConfigs({instance(1, 2, 3, 22, 40960, 3186688, 4), instance(0, 4, 10, 0, 45056, 3186720, 2)});
    std::string b = gpu.getConfigData();
    // 104 header bytes plus two records of 232 bytes each.
    ASSERT_EQ(b.size(), 568u);
    EXPECT_EQ(b[8], 3);  // start
    EXPECT_EQ(u32(b, 24), 255u);
    EXPECT_EQ(u32(b, 32), 65535u);
    EXPECT_EQ(u32(b, 36), 256u);  // 1 MiB in pages
    EXPECT_EQ(u32(b, 40), 7u);
    EXPECT_EQ(static_cast<unsigned char>(b[76]), 0x01);
    // The same number as the header size, and the offset at which the first record starts.
    EXPECT_EQ(u64(b, 80), 104u);
    EXPECT_EQ(u32(b, 88), 2u);
    EXPECT_EQ(u32(b, 92), 0u);
    // The kickinfo offset was set relative to the base; the block carries the absolute address.
    EXPECT_EQ(u64(b, 96), base + 5287936);
    // first record
    EXPECT_EQ(u32(b, 104), 1u);
    EXPECT_EQ(u32(b, 108), 2u);
    EXPECT_EQ(u32(b, 112), 3u);
    EXPECT_EQ(u32(b, 116), 22u);
    EXPECT_EQ(u64(b, 120), base + 3186688);
    EXPECT_EQ(u64(b, 128), base + 40960);
    EXPECT_EQ(u32(b, 136), 0u);
    EXPECT_EQ(u32(b, 140), 4u);
    // second record begins at 336
    EXPECT_EQ(u32(b, 336 + 4), 4u);
    EXPECT_EQ(u32(b, 336 + 8), 10u);
    // 0x200000000 + 45056, which is 0xB000. The field lies 24 bytes into the record, as offset 128
    // does in the first record at 104.
    EXPECT_EQ(u64(b, 336 + 24), 0x20000B000u);
    EXPECT_EQ(u32(b, 336 + 36), 2u);
    // everything not named is zero
    for (size_t off : {0u, 9u, 23u, 28u, 44u, 75u, 77u, 79u, 144u, 335u, 567u}) EXPECT_EQ(b[off], 0) << off;
}

TEST(ConfigBuffer, FlagBytesOfTheTwoBlocks) {
    struct Case {
        uint8_t mss;
        uint32_t trigger;
        uint8_t f0, f1, f2;
        unsigned char gpuFlags, mssFlags;
    };
    // In the GPU flags bit 0 is the trigger, bit 1 MSS and bits 2 to 4 the three flag fields, so
    // MSS with the first and third flag gives 0x02 + 0x04 + 0x10 = 0x16. The MSS block has bit 1
    // set in all these cases, even with mssEnable 0.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0x03, 0x02},  // MSS sampling never triggers the MSS block by itself
        {0, 1, 0, 0, 0, 0x01, 0x03}, {0, 2, 0, 0, 0, 0x00, 0x02},  // only bit 0 of the trigger mode counts
        {0, 0, 1, 1, 1, 0x1C, 0x1E}, {1, 0, 1, 0, 1, 0x16, 0x16},
    };
    for (const Case &c : cases) {
        ProtoGlobalConfig g = global(c.mss, c.trigger);
        g.flagBit0 = c.f0;
        g.flagBit1 = c.f1;
        g.flagBit2 = c.f2;
        GpuPfmConfigBuffer gpu(0);
        MssPfmConfigBuffer mss(0);
        gpu.setPfmGlobalConfig(g);
        mss.setPfmGlobalConfig(g);
        // One record is needed in each block: with an empty list getConfigData() is empty and has
        // no flag byte to look at.
        gpu.setPfmInstanceConfigs({instance(0, 1, 1, 0, 0, 0, 0)});
        mss.setPfmInstanceConfigs({instance(0, 5, 11, 0, 0, 0, 0)});
        EXPECT_EQ(static_cast<unsigned char>(gpu.getConfigData()[76]), c.gpuFlags) << int(c.mss) << " " << c.trigger;
        EXPECT_EQ(static_cast<unsigned char>(mss.getConfigData()[28]), c.mssFlags) << int(c.mss) << " " << c.trigger;
    }
}

TEST(ConfigBuffer, TheMssBlockKeepsTheTriggerModeClearedWhileMssIsEnabled) {
    MssPfmConfigBuffer mss(0);
    mss.setPfmGlobalConfig(global(1, 1));
    // The setter changes the stored copy, so the getter shows the cleared mode too. The GPU block
    // given the same values keeps 1.
    EXPECT_EQ(mss.getPfmGlobalConfig().triggerMode, 0u);
    GpuPfmConfigBuffer gpu(0);
    gpu.setPfmGlobalConfig(global(1, 1));
    EXPECT_EQ(gpu.getPfmGlobalConfig().triggerMode, 1u);
}

TEST(ConfigBuffer, TheMssBlockPacksItsRecordsWithoutTheCore) {
    const uint64_t base = 0x300000000;
    MssPfmConfigBuffer mss(base);
    mss.setPfmGlobalConfig(global(1, 0));
    mss.setPfmInstanceConfigs(
        {instance(255, 5, 11, 3, 45056, 3186688, 1), instance(255, 6, 52, 1, 1093632, 3186720, 1)});
    std::string b = mss.getConfigData();
    // 36 header bytes plus two records of 36 bytes. The records start with the driver wrapper, and
    // the core 255 given above has no field.
    ASSERT_EQ(b.size(), 108u);
    EXPECT_EQ(u32(b, 0), 1u);
    EXPECT_EQ(u32(b, 4), 0u);
    EXPECT_EQ(u32(b, 8), 555u);
    EXPECT_EQ(u32(b, 16), 65535u);
    EXPECT_EQ(u32(b, 20), 256u);
    EXPECT_EQ(u32(b, 24), 7u);
    EXPECT_EQ(u32(b, 32), 2u);
    EXPECT_EQ(u32(b, 36), 5u);
    EXPECT_EQ(u32(b, 40), 11u);
    EXPECT_EQ(u32(b, 44), 3u);
    EXPECT_EQ(u64(b, 48), base + 3186688);
    EXPECT_EQ(u64(b, 56), base + 45056);
    EXPECT_EQ(u32(b, 64), 0u);
    EXPECT_EQ(u32(b, 68), 1u);
    EXPECT_EQ(u32(b, 72), 6u);  // second record right after the first
    EXPECT_EQ(u32(b, 76), 52u);
    // 20 bytes into the second record, as offset 56 is 20 bytes into the first.
    EXPECT_EQ(u64(b, 92), base + 1093632);
}

TEST(ConfigBuffer, TheInstanceListIsReplacedWhole) {
    GpuPfmConfigBuffer gpu(0);
    gpu.setPfmInstanceConfigs({instance(0, 1, 1, 0, 0, 0, 0), instance(0, 2, 1, 0, 0, 0, 0)});
    gpu.setPfmInstanceConfigs({instance(1, 3, 1, 0, 0, 0, 0)});
    ASSERT_EQ(gpu.getPfmInstanceConfigs().size(), 1u);
    EXPECT_EQ(gpu.getPfmInstanceConfigs()[0].coreId, 1u);
    // 104 + 232: the size follows the new list of one, not the three instances passed in over both
    // calls.
    EXPECT_EQ(gpu.getConfigSizeBytes(), 336u);
}

}  // namespace
