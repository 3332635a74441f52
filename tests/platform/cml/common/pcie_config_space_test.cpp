// The decoders of the link width, generation and speed fields of the PCIe
// configuration space.
#include <gtest/gtest.h>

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

}  // namespace
