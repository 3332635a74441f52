// The engine's counter dumper used alone on the simulated node, as a C++ program drives
// it through the sim build: configured, started, read and asked to dump, with no other
// call of the library beside it.  The stand-in's firmware counts every pause the
// library makes (each read pauses 100 us): dumping when asked (trigger mode 0), it
// writes what it counted at each triggerPfmDumpOnce; dumping by itself (trigger mode 1),
// once ten milliseconds of it went unwritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "include/qzml/pfm.h"
#include "sim/libqzml_sim/sim_attach.h"

namespace {

uint32_t wordAt(const unsigned char *bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

TEST(SimDumperAlone, EachDumpOnceWritesASampleForEveryMillisecondOfTheReadsPauses) {
    const struct {
        unsigned reads;  // in each round
        unsigned rounds;
        bool dumps;        // a triggerPfmDumpOnce after each round's reads (trigger mode 0)
        unsigned samples;  // one per millisecond of the reads' pauses, 100 us each
        uint32_t triggerMode = 0;
    } cases[] = {
        {20, 10, true, 20},      // 200 reads: 20 ms
        {5, 4, true, 2},         // half a millisecond per dump: the rest is counted on
        {30, 1, false, 0},       // never asked: nothing written
        {0, 3, true, 0},         // asked with no time passed
        {100, 2, false, 20, 1},  // dumps by itself: every ten milliseconds of reads
        {30, 1, false, 0, 1},    // three milliseconds: not written yet
    };
    ASSERT_EQ(qzsimAttach(4), 0);
    // Where counter 110 of wb2 (GPU 0) is counted, and the bytes of one of its samples.
    std::unique_ptr<pfm::MetricParser> metrics = pfm::makeMetricParser(pfm::PFM_ARCH_WB2, 1);
    const pfm::PfmCounterConfig place = metrics->getCounterConfigByCounterType(110).at(0);
    const pfm::PfmInstanceCell cell{0, place.wrapper, place.instance, place.group};
    std::unique_ptr<pfm::PfmCounterBufferParser> parser = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_WB2);
    const uint32_t stride = parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
    ASSERT_GE(stride, 8u);
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rounds << " rounds of " << c.reads << " reads, dumps " << c.dumps
                                          << ", trigger mode " << c.triggerMode);
        pfm::PfmCounterDumper dumper(0);
        ASSERT_EQ(dumper.init(), 0u);
        pfm::PfmGlobalConfig global;
        global.bytesPerInstance = 65536;
        global.instanceCount = 1;
        global.triggerMode = c.triggerMode;
        ASSERT_EQ(dumper.setPfmGlobalConfig(global), 0u);
        pfm::PfmCoreConfig core;
        core.coreId = 0;
        core.wrappers.push_back({place.wrapper, {{place.instance, static_cast<uint8_t>(place.group)}}});
        ASSERT_EQ(dumper.addPfmCoreConfig(core), 1u);
        ASSERT_EQ(dumper.startPfm(), 0u);

        std::vector<unsigned char> out(64 * size_t{stride});
        std::vector<unsigned char> read;
        bool overrun = false;
        auto readOnce = [&] {
            bool full = false;
            const uint32_t bytes =
                dumper.dumpInstance(cell, out.data(), static_cast<uint32_t>(out.size()), full, overrun);
            read.insert(read.end(), out.begin(), out.begin() + bytes);
        };
        for (unsigned round = 0; round < c.rounds; ++round) {
            for (unsigned r = 0; r < c.reads; ++r) readOnce();
            if (c.dumps) EXPECT_EQ(dumper.triggerPfmDumpOnce(), 0u);
        }
        readOnce();  // what the last dump wrote

        EXPECT_FALSE(overrun);
        ASSERT_EQ(read.size() % stride, 0u);
        EXPECT_EQ(read.size() / stride, c.samples);
        // Each sample: its cycles in the last word, a multiple of 64, and every other
        // word 1/64 of them.
        for (size_t s = 0; s < read.size() / stride; ++s) {
            const unsigned char *sample = read.data() + s * stride;
            const uint32_t cycles = wordAt(sample + stride - 4);
            EXPECT_TRUE(cycles > 0 && cycles % 64 == 0) << "sample " << s << ": " << cycles << " cycles";
            for (uint32_t w = 0; w + 4 < stride; w += 4)
                ASSERT_EQ(wordAt(sample + w), cycles / 64) << "sample " << s << ", word " << w / 4;
        }
        EXPECT_EQ(dumper.stopPfm(), 0u);
        EXPECT_EQ(dumper.clearPfmConfig(), 0u);
    }
    qzsimDetach();
}

}  // namespace
