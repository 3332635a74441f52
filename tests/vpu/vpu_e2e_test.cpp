// Every Vpu function of the C interface on a simulated node, through the
// library's own backend.  The node has no render node that answers the video
// queries, so the video component finds no engine description: it answers as
// one without the feature, and once the library is gone the handle answers
// 999.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "include/qzml.h"
#include "platform/src/cml/common/dev_cuid.h"
#include "tests/sim/misc_node.h"
#include "tests/sim/node.h"
#include "tests/support/log_capture.h"

namespace {

// The session-state calls below write this value into each entry when the feature is absent.
constexpr unsigned kNone = 0xFFFFFFFFu;
// Its bytes match the 0xA5 that memset writes below, so an output still holding it shows that a
// call wrote nothing.
constexpr unsigned kUntouched = 0xA5A5A5A5u;

// The driver's description of a GPU, version 2.
qzsim::Handler description(unsigned node, uint64_t sbdf) {
    // The lambda copies node and sbdf, so the handler stays valid after this function returns. It
    // writes up to byte 59, which the buffer must reach.
    return [=](qzsim::Bytes &d) {
        qzsim::le::put16(d, 0, static_cast<uint16_t>(node));
        qzsim::le::put16(d, 2, 32);
        qzsim::le::put64(d, 4, 16ull << 30);
        qzsim::le::put32(d, 20, 1);
        qzsim::le::put16(d, 28, static_cast<uint16_t>(node));
        qzsim::le::put16(d, 30, static_cast<uint16_t>(128 + node));
        qzsim::le::put64(d, 34, sbdf);
        qzsim::le::put16(d, 42, 65535);
        // Bytes 44 to 59 receive 0x20 to 0x2F.
        for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(0x20 + i);
        return 0u;
    };
}

// The constructor lays out one simulated GPU before a test body opens the library. Members are
// destroyed in reverse order, so node goes before this fixture's reference to kernel.
class VpuEndToEnd : public ::testing::Test {
protected:
    VpuEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.install(kernel);
        kernel->gpu(0).offer(8, 1, 2);
        // The bus number 0x3b repeats the address given to node.gpu above, so both describe the
        // same device.
        kernel->gpu(0).handle(8, 2, description(0, qzmp::makeSbdf(0, 0x3b, 0, 0)));
    }

    void TearDown() override {
        // Non-null here means an assertion ended the test before its own shut-down.
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
};

TEST_F(VpuEndToEnd, EveryFunctionThroughTheLibrary) {
    qztest::LogCapture log;
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *device = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    QzmlVpu *vpu = nullptr;
    ASSERT_EQ(qzmlDeviceInitVpu(device, &vpu), QZML_SUCCESS);
    ASSERT_NE(vpu, nullptr);
    // A second init must return the same handle. The core-count failure is logged once although
    // init ran twice.
    QzmlVpu *again = nullptr;
    ASSERT_EQ(qzmlDeviceInitVpu(device, &again), QZML_SUCCESS);
    EXPECT_EQ(again, vpu);
    EXPECT_EQ(log.count("Vpu >> Failed to get Vpu core count, st =  6 "), 1u);
    log.clear();

    QzmlVpuUtilization util;
    std::memset(&util, 0xA5, sizeof util);
    EXPECT_EQ(qzmlVpuGetUtilization(vpu, &util), QZML_ERROR_NOT_SUPPORTED);
    // The OR is zero only if all three fields were cleared.
    EXPECT_EQ(util.utilization | util.encoderUtilization | util.decoderUtilization, 0u);

    unsigned clock = kUntouched, maxClock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(clock, 0u);
    EXPECT_EQ(qzmlVpuGetMaxClock(vpu, &maxClock), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(maxClock, 0u);

    unsigned encode = kUntouched, decode = kUntouched;
    EXPECT_EQ(qzmlVpuGetCodecCapacity(vpu, &encode, &decode), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(encode, 0u);
    // On this path only the first output is cleared; decode keeps its fill.
    EXPECT_EQ(decode, kUntouched);

    unsigned states[4] = {1, 2, 3, 4};
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 4), QZML_ERROR_NOT_SUPPORTED);
    for (unsigned s : states) EXPECT_EQ(s, kNone);
    // The encoder call left kNone in the array, so without this reset the next check would pass
    // even if the decoder call wrote nothing.
    std::memset(states, 0, sizeof states);
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(vpu, states, 4), QZML_ERROR_NOT_SUPPORTED);
    for (unsigned s : states) EXPECT_EQ(s, kNone);
    // A zero count gets the size error, not the feature error, and adds no "Feat not supported"
    // line.
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(vpu, states, 0), QZML_ERROR_INSUFFICIENT_SIZE);

    QzmlVpuSessionMetrics metrics;
    std::memset(&metrics, 0xA5, sizeof metrics);
    EXPECT_EQ(qzmlVpuGetEncoderSessionMetrics(vpu, 0, &metrics), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(metrics.sessionId | metrics.codecFormat | metrics.metric[0], 0u);
    std::memset(&metrics, 0xA5, sizeof metrics);
    EXPECT_EQ(qzmlVpuGetDecoderSessionMetrics(vpu, 7, &metrics), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(metrics.sessionId | metrics.codecFormat | metrics.metric[0], 0u);
    // Eight calls since log.clear() lacked the feature: utilization, two clocks, codec capacity,
    // two session-state calls and two metrics calls.
    EXPECT_EQ(log.count("Feat not supported !"), 8u);

    // The last shut-down expires the handle: the calls answer 999 and write
    // nothing.
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting the library down a second time.
    library = nullptr;
    // The earlier call set clock to 0, so it is refilled to make a stray write visible.
    clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(clock, kUntouched);
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 4), QZML_ERROR_UNKNOWN);
}

}  // namespace
