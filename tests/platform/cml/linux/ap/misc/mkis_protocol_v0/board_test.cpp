// The board's memory, GPU and display facts under protocol 0: the kernel's board configuration,
// the controller's device information and the capability block in shared memory.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;
using qzsim::le::get32;
using qzsim::le::get64;
using qzsim::le::put16;
using qzsim::le::put32;
using qzsim::le::put64;

// Runs the accessor's memory, GPU and display queries against a simulated driver and checks the
// values, field states, log lines and bytes sent. A test scripts the answers first, then opens an
// accessor for a chip number and queries it. With open, chip 1 reads the device information, chips
// 2 and 3 the capability block in a shared buffer, and chip 4 has no source. With openWithBoardCfg
// the kernel's configuration is read instead. The simulated kernel, the driver p0 and the captured
// log come from the fixture, and errors() hands over the lines logged since its last call.
constexpr uint32_t kBoardCfgCode = 0x80684DACu;
// The capability block goes through the same command number: its request has 4 words, the device
// information 26. The word count tells the two apart when a test scripts an answer.
constexpr uint8_t kDevInfoId = 125;

TEST(MemoryCodes, EveryKnownCode) {
    unsigned sizes = 0, rates = 0;
    // Going through the whole byte range makes an added or dropped table entry show up in the
    // counts, since 0 stands for an unknown code. The counter is wider than a byte because a
    // uint8_t would wrap before reaching 256 and the loop would not end.
    for (unsigned i = 0; i < 256; ++i) {
        sizes += mkis_v0::memSizeIdxToMiB(static_cast<uint8_t>(i)) != 0;
        rates += mkis_v0::ddrFreqTypeToMegaTransfers(static_cast<uint8_t>(i)) != 0;
    }
    EXPECT_EQ(sizes, 9u);
    EXPECT_EQ(rates, 23u);
    // Codes do not grow with the size: 128 means 131072 MiB while 129 means 512 MiB, so the size
    // cannot be computed from the code's order.
    EXPECT_EQ(mkis_v0::memSizeIdxToMiB(129), 512u);
    EXPECT_EQ(mkis_v0::memSizeIdxToMiB(128), 131072u);
    EXPECT_EQ(mkis_v0::memSizeIdxToMiB(3), 0u);
    EXPECT_EQ(mkis_v0::ddrFreqTypeToMegaTransfers(0), 1333u);
    EXPECT_EQ(mkis_v0::ddrFreqTypeToMegaTransfers(37), 3733u);
    EXPECT_EQ(mkis_v0::ddrFreqTypeToMegaTransfers(50), 5000u);
    // These values lie in gaps between or just past known codes, such as 38 right after 37. The
    // cast to int makes a failure print a number instead of a character.
    for (uint8_t unknown : {6, 31, 38, 42, 51})
        EXPECT_EQ(mkis_v0::ddrFreqTypeToMegaTransfers(unknown), 0u) << int(unknown);
}

class BoardTest : public P0Fixture {
protected:
    // The version range has to be set before postInit, which reads it from the provider and
    // switches boardConfig() on. The checks are EXPECT because gtest's ASSERT macros return
    // without a value and so cannot be used in a function that returns one.
    std::unique_ptr<MiscKernelAccessorV0> openWithBoardCfg(uint32_t arch) {
        auto acc = open(arch);
        MiscMkisProvider provider("qzgpu.0");
        provider.setIntfVersionRange(BoardCfgCap, {0, 0});
        EXPECT_EQ(acc->postInit(provider).state, qzmp::QZMP_OK);
        EXPECT_TRUE(acc->boardConfig());
        return acc;
    }
    // The controller's device information (26 words).
    void deviceInfo(std::function<void(qzsim::Bytes &)> fill) { p0.smc(kDevInfoId, 26, std::move(fill)); }
    // A capability block with distinct values at the offsets the queries read. Some words carry
    // extra high bits to show how much is kept: 0xABCD12 must come back as 0x12 and 0x50006 as 6.
    // Byte 187 is the size in GiB, and the 1600 at offset 232 is in MHz.
    static qzsim::Bytes block() {
        qzsim::Bytes b(616, 0);
        b[178] = 4;
        b[187] = 16;
        put32(b, 224, 0xABCD12);
        put32(b, 228, 0x50006);
        put16(b, 232, 1600);
        b[234] = 0x21;
        return b;
    }
};

TEST_F(BoardTest, LormMemoryFromTheDeviceInformation) {
    struct Case {
        uint8_t sizeIdx, ddrType;
        uint64_t size, clock;
    };
    // The clock is half the transfer rate in whole MHz: code 37 is 3733 MT/s, 3733 / 2 = 1866, so
    // 1866000000 Hz; code 0 is 1333, giving 666000000. Size code 129 is 512 MiB, or 536870912
    // bytes.
    const Case cases[] = {{129, 37, 536870912ull, 1866000000ull}, {2, 0, 2147483648ull, 666000000ull}};
    auto acc = open(1);
    // One accessor serves both cases, so the second passes only if the query asks the controller
    // again instead of keeping the first answer.
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sizeIdx));
        // The case is captured by value because the filler is handed to the driver and runs later,
        // when the request arrives.
        deviceInfo([c](qzsim::Bytes &p) {
            p[38] = 2;
            p[41] = c.ddrType;
            p[42] = c.sizeIdx;
        });
        const auto r = acc->doQueryDdrCapV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value.channelCount.value, 2);
        EXPECT_EQ(r.value.channelWidth.value, 64u);
        EXPECT_EQ(r.value.clock.value, c.clock);
        EXPECT_EQ(r.value.size.value, c.size);
        EXPECT_EQ(r.value.reserved1.state, qzmp::QZMP_NOT_SUPPORTED);
    }
    // Sent all zero.
    EXPECT_EQ(p0.smcLog().back().payload, qzsim::Bytes(256, 0));
}

TEST_F(BoardTest, UnknownMemoryCodesFailTheMemoryRecord) {
    struct Case {
        uint8_t sizeIdx, ddrType;
        std::string line;
    };
    // In the first case both codes are unknown, yet only the size is reported: it is looked up
    // first and ends the query. The second has a known size code, so the lookup gets as far as the
    // memory type.
    const Case cases[] = {
        {3, 6, "E queryDdrSpecV0 >> getDdrSpecV0() unknown mem size idx  3 "},
        {1, 38, "E queryDdrSpecV0 >> getDdrSpecV0() not found the ddr frequency type :  38 "},
    };
    auto acc = open(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        deviceInfo([c](qzsim::Bytes &p) {
            p[41] = c.ddrType;
            p[42] = c.sizeIdx;
        });
        const auto r = acc->doQueryDdrCapV0();
        EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
        // A bad code gives up the whole record: the channel count stays at its default state too,
        // although it does not depend on the failing code.
        EXPECT_EQ(r.value.size.state, qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.channelCount.state, qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(errors(), std::vector<std::string>{c.line});
    }
}

TEST_F(BoardTest, Wb2MemoryAndGpuFromTheCapabilityBlock) {
    p0.boardCapBlock(block());
    auto acc = open(3);
    const auto m = acc->doQueryDdrCapV0();
    ASSERT_EQ(m.state, qzmp::QZMP_OK);
    EXPECT_EQ(m.value.channelCount.value, 4);
    EXPECT_EQ(m.value.channelWidth.value, 32u);
    // The block gives no memory clock, so this field stays unsupported while the record as a whole
    // succeeds.
    EXPECT_EQ(m.value.clock.state, qzmp::QZMP_NOT_SUPPORTED);
    // Byte 187 holds 16, which is 16384 MiB; the shift by 20 turns MiB into bytes.
    EXPECT_EQ(m.value.size.value, 16384ull << 20);
    const auto g = acc->doQueryGpuCapV0();
    ASSERT_EQ(g.state, qzmp::QZMP_OK);
    EXPECT_EQ(g.value.capByte.value, 0x12);
    EXPECT_EQ(g.value.mpxCount.value, 6);
    EXPECT_EQ(g.value.maxClock.value, 1600000000ull);
    EXPECT_EQ(g.value.capWord.value, 0x21);
    EXPECT_EQ(g.value.coreSpecs.state, qzmp::QZMP_NOT_SUPPORTED);
    // Each read allocated, mapped, asked, unmapped and freed its own buffer.
    ASSERT_EQ(p0.buffers().size(), 2u);
    EXPECT_TRUE(p0.allReleased());
    const auto &b = p0.buffers()[0];
    EXPECT_EQ(b.asked, 616u);
    EXPECT_EQ(b.mapLength, 616u);
    EXPECT_EQ(b.prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(b.flags, MAP_SHARED);
    EXPECT_EQ(b.offset, 0);
    const auto &s = p0.smcLog()[0];
    EXPECT_EQ(s.words, 4);
    // The 16-byte request starts with the buffer's 64-bit address, followed by the words 0 and 1.
    // The controller writes to that address, so it must be the one the allocation returned.
    EXPECT_EQ(get64(s.payload, 0), b.address);
    EXPECT_EQ(get32(s.payload, 8), 0u);
    EXPECT_EQ(get32(s.payload, 12), 1u);
    // The display list has no source on WB chips.
    EXPECT_EQ(acc->doQueryDisplayInterfaceSpecV0().state, qzmp::QZMP_NOT_SUPPORTED);
}

TEST_F(BoardTest, CapabilityBlockFailuresReleaseTheBuffer) {
    // setup breaks one step of the exchange, and maps is how often the buffer is expected to have
    // been mapped by the time the query gives up.
    struct Case {
        const char *what;
        std::function<void(qzsim::P0Driver &)> setup;
        size_t maps;
        std::vector<std::string> lines;
    };
    // The steps run in the order allocate, check the length, map, ask. A 600-byte buffer is
    // refused with 0 maps because 600 is less than the 616-byte block, so the block is never read
    // past the buffer's end. Only the controller failure comes after a mapping that worked.
    const Case cases[] = {
        {"the controller fails",
         [](qzsim::P0Driver &d) { d.smcSteps(125, 4, {{.ret = -1, .err = 5}}); },
         1,
         {"E cmd >> cmd< IpcGetDeviceInfoCmdV1 > ioctl return error =  -1 , errno =  5 , cmd:0x c1084d01 "}},
        {"the mapping fails",
         [](qzsim::P0Driver &d) { d.mmapFails = true; },
         0,
         {"E getBoardCapInfoV1 >> getBoardCapInfoV1() failed to map memory! "}},
        {"the buffer is shorter than the block",
         [](qzsim::P0Driver &d) { d.allocLength = 600; },
         0,
         {"E getBoardCapInfoV1 >> getBoardCapInfoV1() shared memory is shorter than the block! length: 600 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver on the same node for each case.
        auto &d = qzsim::protocol0(kernel->gpu(0));
        d.boardCapBlock(block());
        // Runs after the good block is installed, so that the one broken step is the only reason
        // for the query to fail.
        c.setup(d);
        auto acc = open(2);
        const auto r = acc->doQueryGpuCapV0();
        EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
        EXPECT_EQ(r.value.maxClock.state, qzmp::QZMP_NOT_SUPPORTED);
        // The allocation worked in these cases, so exactly one buffer exists and must be given
        // back, even where it was never mapped.
        ASSERT_EQ(d.buffers().size(), 1u);
        EXPECT_TRUE(d.allReleased());
        EXPECT_EQ(d.buffers()[0].maps, c.maps);
        EXPECT_EQ(errors(), c.lines);
    }
}

TEST_F(BoardTest, FailedAllocationMapsNothing) {
    // This code is the buffer allocation. When it fails there is no address to pass on, so nothing
    // may be mapped and the controller must not be asked.
    p0.answer(0xC0104D03u, {.ret = -1, .err = 12});
    auto acc = open(3);
    EXPECT_EQ(acc->getBoardCapInfoV1().state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(p0.buffers().empty());
    EXPECT_TRUE(p0.smcLog().empty());
    // Built directly on descriptor -1 instead of through open, so the chip number has to be set by
    // hand; a new accessor has 0, which would not lead to the capability block.
    MiscKernelAccessorV0 closed(-1, kernel);
    closed.setDevArch(3);
    EXPECT_EQ(closed.doQueryDdrCapV0().state, qzmp::QZMP_FAILURE);
    // A single line shows that the query stops at the first request refused for the bad
    // descriptor.
    EXPECT_EQ(log.count("miscFd_ is invalid, value is  -1 "), 1u);
}

TEST_F(BoardTest, KernelBoardConfigurationComesFirst) {
    // The size is already in bytes here, unlike the coded size in the device information. Offset 9
    // is the channel count, 52 to 54 are the GPU bytes, and offset 56 is the GPU clock in MHz:
    // 1200 becomes 1200000000 Hz.
    p0.answer(kBoardCfgCode, {.fill = [](qzsim::Bytes &rec) {
                  put64(rec, 0, 8ull << 30);
                  rec[9] = 6;
                  put16(rec, 14, 1750);
                  rec[52] = 0x44;
                  rec[53] = 0x55;
                  rec[54] = 3;
                  put16(rec, 56, 1200);
              }});
    struct Case {
        uint32_t arch;
        uint32_t width;
        qzmp::QzmpReturn clockState;
    };
    // The chip still shapes the result although the source is the same: chip 1 reports 64-bit
    // channels and a memory clock, chips 3 and 4 report 32-bit channels and no clock. Chip 4 has
    // no source at all without this configuration.
    for (const auto &c :
         {Case{1, 64, qzmp::QZMP_OK}, Case{3, 32, qzmp::QZMP_NOT_SUPPORTED}, Case{4, 32, qzmp::QZMP_NOT_SUPPORTED}}) {
        SCOPED_TRACE(c.arch);
        auto acc = openWithBoardCfg(c.arch);
        const auto m = acc->doQueryDdrCapV0();
        ASSERT_EQ(m.state, qzmp::QZMP_OK);
        EXPECT_EQ(m.value.channelCount.value, 6);
        EXPECT_EQ(m.value.channelWidth.value, c.width);
        EXPECT_EQ(m.value.clock.state, c.clockState);
        EXPECT_EQ(m.value.size.value, 8ull << 30);
        const auto g = acc->doQueryGpuCapV0();
        ASSERT_EQ(g.state, qzmp::QZMP_OK);
        EXPECT_EQ(g.value.capByte.value, 0x44);
        EXPECT_EQ(g.value.capWord.value, 0x55);
        EXPECT_EQ(g.value.mpxCount.value, 3);
        EXPECT_EQ(g.value.maxClock.value, 1200000000ull);
    }
    EXPECT_EQ(p0.requests(kBoardCfgCode)[0].sent, qzsim::Bytes(104, 0));
    // No mailbox traffic at all: with the kernel configuration on, neither the device information
    // nor the capability block is asked for.
    EXPECT_TRUE(p0.smcLog().empty());
    // Replaces the good answer. Opening still works afterwards, because postInit turns the
    // configuration on without depending on this request succeeding; the failure appears in the
    // queries.
    p0.answer(kBoardCfgCode, {.ret = -1, .err = 5});
    auto acc = openWithBoardCfg(1);
    const auto failed = acc->doQueryDdrCapV0();
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(failed.value.size.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doQueryDisplayInterfaceSpecV0().state, qzmp::QZMP_FAILURE);
}

TEST_F(BoardTest, OtherChipsWithoutTheKernelConfigurationHaveNoSource) {
    auto acc = open(4);
    EXPECT_EQ(acc->doQueryDdrCapV0().state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doQueryGpuCapV0().state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doQueryDisplayInterfaceSpecV0().state, qzmp::QZMP_NOT_SUPPORTED);
    // The chip number alone decides this, before any request is made. That is why the state is
    // NOT_SUPPORTED and not FAILURE, and why nothing is logged.
    EXPECT_TRUE(kernel->requests().empty());
    EXPECT_TRUE(errors().empty());
}

// Slot bytes {2, 0, 4, 0, 1}: type 1 with slot 1's values, type 3 with slot 3's,
// and slot 5 as type 3 with slot 3's values again.
TEST_F(BoardTest, DisplaySlotsFromBothSources) {
    struct Source {
        const char *what;
        size_t slotBytes[5];
        size_t values[4];
        bool kernelCfg;
    };
    // The two sources hold the same data at different offsets. Slot bytes are 3 apart in the
    // device information and adjacent in the kernel configuration; the value groups are 6 bytes
    // apart in both, three 16-bit numbers each.
    const Source sources[] = {{"device information", {64, 67, 70, 73, 76}, {78, 84, 90, 96}, false},
                              {"kernel configuration", {66, 67, 68, 69, 70}, {72, 78, 84, 90}, true}};
    for (const auto &s : sources) {
        SCOPED_TRACE(s.what);
        auto fill = [s](qzsim::Bytes &b) {
            // A slot byte of 0 means no display, and for the first four slots the type is the byte
            // less one: 2 gives type 1, 4 gives type 3. The fifth slot has no values of its own,
            // since there are only four groups.
            const uint8_t slots[5] = {2, 0, 4, 0, 1};
            for (size_t i = 0; i < 5; ++i) b[s.slotBytes[i]] = slots[i];
            for (size_t i = 0; i < 4; ++i) {
                // The number tells which group it came from: 1002 can only be the first value of
                // group 2.
                put16(b, s.values[i], static_cast<uint16_t>(1000 + i));
                put16(b, s.values[i] + 2, static_cast<uint16_t>(2000 + i));
                put16(b, s.values[i] + 4, static_cast<uint16_t>(3000 + i));
            }
        };
        std::unique_ptr<MiscKernelAccessorV0> acc;
        if (s.kernelCfg) {
            p0.answer(kBoardCfgCode, {.fill = fill});
            acc = openWithBoardCfg(2);
        } else {
            deviceInfo(fill);
            acc = open(1);
        }
        const auto r = acc->doQueryDisplayInterfaceSpecV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        ASSERT_EQ(r.value.size(), 3u);
        const uint32_t types[3] = {1, 3, 3};
        // Zero-based groups behind the three results; the last two share group 2, which is the
        // third slot.
        const uint32_t slot[3] = {0, 2, 2};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(r.value[i].type.value, types[i]);
            EXPECT_EQ(r.value[i].hActive.value, 1000 + slot[i]);
            EXPECT_EQ(r.value[i].vActive.value, 2000 + slot[i]);
            EXPECT_EQ(r.value[i].maxPixelClock.value, 3000 + slot[i]);
            EXPECT_EQ(r.value[i].maxPixelClock.state, qzmp::QZMP_OK);
        }
    }
}

TEST_F(BoardTest, DeviceInformationFailure) {
    // One failing answer for each of the three queries below.
    p0.smcSteps(kDevInfoId, 26, {{.ret = -1, .err = 5}, {.ret = -1, .err = 5}, {.ret = -1, .err = 5}});
    deviceInfo([](qzsim::Bytes &) {});
    auto acc = open(1);
    const auto d = acc->doQueryDisplayInterfaceSpecV0();
    EXPECT_EQ(d.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(d.value.empty());
    const auto lines = errors();
    // The mailbox logs its failure first, then the display reader adds its own line with the
    // status.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "E queryDisplayInterfaceSpecV0 >> getDisplayInterfaceSpecV0() get board info error, status:  1 ");
    EXPECT_EQ(acc->doQueryGpuCapV0().state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(acc->doQueryDdrCapV0().state, qzmp::QZMP_FAILURE);
    // Only the display reader logs beyond the mailbox's own line.
    EXPECT_EQ(errors().size(), 2u);
}

}  // namespace
