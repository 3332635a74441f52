// The decoders of the link width, generation and speed fields of the PCIe
// configuration space.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/pcie_config_space.h"
#include "tests/support/log_capture.h"

namespace {

TEST(PcieDecoders, WidthGenAndSpeed) {
    qztest::DebugLogCapture log;
    for (uint32_t w : {1u, 2u, 4u, 8u, 16u}) EXPECT_EQ(qzmp::bitValueToWidth(w), static_cast<int32_t>(w));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(qzmp::bitValueToWidth(3), 0);
    EXPECT_EQ(log.count("PcieConfigSpace paser width, not support case:  3 "), 1u);
    for (int32_t g = 1; g <= 7; ++g) EXPECT_EQ(qzmp::bitValueToGen(g), g);
    EXPECT_EQ(qzmp::bitValueToGen(0), 0);
    EXPECT_EQ(qzmp::bitValueToGen(-1), 0);
    EXPECT_EQ(log.count("PcieConfigSpace paser gen bit Value err:  -1 "), 1u);
    const float speeds[] = {0.0f, 2.5f, 5.0f, 8.0f, 16.0f, 32.0f, 64.0f};
    for (uint32_t s = 1; s <= 6; ++s) EXPECT_EQ(qzmp::bitValueToSpeed(s), speeds[s]);
    EXPECT_EQ(qzmp::bitValueToSpeed(7), 0.0f);
    EXPECT_EQ(log.count("PcieConfigSpace paser speed, not support case:  7 "), 1u);
    EXPECT_EQ(qzmp::bitValueToSpeed(0), 0.0f);
    EXPECT_EQ(log.count("PcieConfigSpace paser speed, paser bit Value err:  0 "), 1u);
}

// The configuration space decodes its link fields as the decoders above do,
// for every code the fields can hold: the same values and the same log lines
// in the same order.
TEST(PcieDecoders, ConfigSpaceLinkFieldsAreThoseOfTheDecoders) {
    constexpr size_t kCap = 0x40;
    for (uint32_t width = 0; width < 64; ++width) {
        for (uint32_t speed = 0; speed < 16; ++speed) {
            SCOPED_TRACE("width code " + std::to_string(width) + ", speed code " + std::to_string(speed));
            uint8_t cfg[256] = {};
            cfg[0x34] = kCap;
            cfg[kCap] = 0x10;  // the PCI Express capability, last in the list
            const uint32_t linkCap = (width << 4) | speed;
            // The status holds the codes the other way round, so that the
            // maximum and the current fields differ.
            const uint32_t linkStatus = ((63 - width) << 4) | (15 - speed);
            for (size_t i = 0; i < 4; ++i) cfg[kCap + 0x0C + i] = static_cast<uint8_t>(linkCap >> (8 * i));
            for (size_t i = 0; i < 2; ++i) cfg[kCap + 0x12 + i] = static_cast<uint8_t>(linkStatus >> (8 * i));

            qztest::DebugLogCapture log;
            const qzmp::PcieInfo info = qzmp::decodePcieConfigSpace(cfg, sizeof cfg);
            const std::vector<std::string> decoded = log.take();
            EXPECT_EQ(info.maxWidth.value, static_cast<uint32_t>(qzmp::bitValueToWidth(width)));
            EXPECT_EQ(info.maxSpeed.value, qzmp::bitValueToSpeed(speed));
            EXPECT_EQ(info.maxGen.value, static_cast<uint32_t>(qzmp::bitValueToGen(static_cast<int32_t>(speed))));
            EXPECT_EQ(info.curWidth.value, static_cast<uint32_t>(qzmp::bitValueToWidth(63 - width)));
            EXPECT_EQ(info.curSpeed.value, qzmp::bitValueToSpeed(15 - speed));
            EXPECT_EQ(info.curGen.value, static_cast<uint32_t>(qzmp::bitValueToGen(static_cast<int32_t>(15 - speed))));
            EXPECT_EQ(decoded, log.take());
            EXPECT_TRUE(info.maxWidth.isOk() && info.maxSpeed.isOk() && info.maxGen.isOk());
            EXPECT_TRUE(info.curWidth.isOk() && info.curSpeed.isOk() && info.curGen.isOk());
        }
    }
}

}  // namespace
