/*
 * Checks the three functions for PCI address text: the format check, the packing into a 64-bit
 * number and the rewriting with an eight-digit domain. One table drives all three, so they have to
 * agree on which texts are valid. The second test collects what they log through the logger's
 * callback, which is shared state, so it resets the logger before and after itself.
 */
#include <gtest/gtest.h>

#include "src/pci_text.h"
#include "tests/support/log_support.h"

namespace {

TEST(PciText, PackingAndFormatting) {
    const struct {
        const char *text;
        bool valid;
        // Domain from bit 32, bus from bit 16, device from bit 8, function lowest: 0001:0a:02.3
        // packs to 0x1000A0203. Malformed texts give 0.
        uint64_t packed;
        const char *wide;  // formatOutputPciStr result for valid texts
    } cases[] = {
        {"0000:3b:00.0", true, 0x3B0000ULL, "00000000:3b:00.0"},
        {"0001:0a:02.3", true, 0x1000A0203ULL, "00000001:0a:02.3"},
        {"0000ABCD:3B:1F.7", true, 0xABCD003B1F07ULL, "0000ABCD:3B:1F.7"},
        {"12345678:3b:00.0", true, 0x12345678003B0000ULL, "12345678:3b:00.0"},
        {"00ABC:3B:00.1", true, 0xABC003B0001ULL, "00000ABC:3B:00.1"},
        {"7fffffff:ff:1f.7", true, 0x7FFFFFFF00FF1F07ULL, "7fffffff:ff:1f.7"},
        {"80000000:00:00.0", true, 0, "80000000:00:00.0"},  // domain does not fit a signed 32-bit number
        {"000:3b:00.0", false, 0, nullptr},
        {"0000:3b:0.0", false, 0, nullptr},
        {"0000:3b:00:0", false, 0, nullptr},
        {"0000:3b:00x0", false, 0, nullptr},
        {" 0000:3b:00.0", false, 0, nullptr},
        {"0000:3b:00.0 ", false, 0, nullptr},
        {"0x00:3b:00.0", false, 0, nullptr},
        {"3b:00.0", false, 0, nullptr},
        {"0000:3b:00.10", false, 0, nullptr},
        {"123456789:3b:00.0", false, 0, nullptr},
        {"0000:3g:00.0", false, 0, nullptr},
        {"", false, 0, nullptr},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qzml::checkSbdfFormat(c.text), c.valid);
        EXPECT_EQ(qzml::pciSbdfToUint64(c.text), c.packed);
        std::string s = c.text;
        EXPECT_EQ(qzml::formatOutputPciStr(s), c.valid);
        // Widening only adds leading zeros and keeps the case of the digits; a rejected text must
        // come back unchanged.
        EXPECT_EQ(s, c.valid ? c.wide : c.text);
    }
    EXPECT_FALSE(qzml::checkSbdfFormat(nullptr));
}

TEST(PciText, ErrorLines) {
    qztest::resetLogger();
    qztest::LineSink::lines().clear();
    qzsdk::logger().callback.callback.store(&qztest::LineSink::collect);
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_ERROR);

    EXPECT_EQ(qzml::pciSbdfToUint64("80000000:00:00.0"), 0u);
    EXPECT_EQ(qzml::pciSbdfToUint64("bad"), 0u);  // malformed: no line of its own
    std::string s = "bad";
    EXPECT_FALSE(qzml::formatOutputPciStr(s));

    auto &lines = qztest::LineSink::lines();
    // Three calls but two lines, since packing "bad" logs nothing.
    ASSERT_EQ(lines.size(), 2u);
    auto tail = [](const std::string &l) { return l.substr(l.find(">> ")); };
    EXPECT_EQ(tail(lines[0]), ">> Convert  80000000:00:00.0  to uint64 failed ");
    EXPECT_EQ(tail(lines[1]), ">> pciSbdf  bad  not conform to the standard format ");
    qztest::resetLogger();
}

}  // namespace
