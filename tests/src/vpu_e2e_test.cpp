// Every Vpu function of the C interface on a simulated WB2, through the
// library's own backend: the video engine answers from the simulated render
// node, and once the library is gone the handle answers 999.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/render/render_node.h"
#include "tests/support/log_capture.h"

namespace {

constexpr unsigned kNone = 0xFFFFFFFFu;
constexpr unsigned kUntouched = 0xA5A5A5A5u;

class VpuEndToEnd : public ::testing::Test {
protected:
    VpuEndToEnd() {
        node.disableVpu("0\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.install(kernel);
        misc->gpu(0).offer(8, 1, 2);
        misc->gpu(0).handle(8, 2,
                            qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x20}));
        // Two decoders around one encoder; every video interface at version
        // 2, the session states at 3.
        auto &render = kernel->render(128);
        render.offer(0, 2).offer(100002, 3);
        render.cores = {
            {.type = 0,
             .threads = 2,
             .maxInstances = 4,
             .maxClock = 1100,
             .utilTenths = 400,
             .clock = 990,
             .masks = {0x5}},
            {.type = 1,
             .threads = 1,
             .maxInstances = 2,
             .maxClock = 1300,
             .utilTenths = 250,
             .clock = 1250,
             .masks = {0x2}},
            {.type = 0,
             .threads = 1,
             .maxInstances = 2,
             .maxClock = 1100,
             .utilTenths = 100,
             .clock = 980,
             .masks = {0x1}},
        };
        render.sessions[{2, 0}] = {0x77, {1, 2, 3, 4, 5}, 9};
    }

    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    std::shared_ptr<qzsim::MiscNodeKernel> misc = std::make_shared<qzsim::MiscNodeKernel>();
    std::shared_ptr<qzsim::RenderNodeKernel> kernel = std::make_shared<qzsim::RenderNodeKernel>(misc);
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
};

TEST_F(VpuEndToEnd, EveryFunctionThroughTheLibrary) {
    qztest::LogCapture log(qzsdk::LOG_WARNING);
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *device = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    QzmlVpu *vpu = nullptr;
    ASSERT_EQ(qzmlDeviceInitVpu(device, &vpu), QZML_SUCCESS);
    ASSERT_NE(vpu, nullptr);
    QzmlVpu *again = nullptr;
    ASSERT_EQ(qzmlDeviceInitVpu(device, &again), QZML_SUCCESS);
    EXPECT_EQ(again, vpu);

    // Sums over the cores, each mean over its group's threads: 75 / 4,
    // 25 / 1 and 50 / 3.
    QzmlVpuUtilization util;
    std::memset(&util, 0xA5, sizeof util);
    ASSERT_EQ(qzmlVpuGetUtilization(vpu, &util), QZML_SUCCESS);
    EXPECT_EQ(util.utilization, 18u);
    EXPECT_EQ(util.encoderUtilization, 25u);
    EXPECT_EQ(util.decoderUtilization, 16u);

    // The encoder stands for the engine.
    unsigned clock = kUntouched, maxClock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_SUCCESS);
    EXPECT_EQ(clock, 1250u);
    EXPECT_EQ(qzmlVpuGetMaxClock(vpu, &maxClock), QZML_SUCCESS);
    EXPECT_EQ(maxClock, 1300u);

    unsigned encode = kUntouched, decode = kUntouched;
    EXPECT_EQ(qzmlVpuGetCodecCapacity(vpu, &encode, &decode), QZML_SUCCESS);
    EXPECT_EQ(encode, 2u);
    EXPECT_EQ(decode, 6u);

    unsigned states[8];
    std::memset(states, 0, sizeof states);
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 4), QZML_SUCCESS);
    EXPECT_EQ(std::vector<unsigned>(states, states + 4), (std::vector<unsigned>{0, 1, kNone, kNone}));
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(vpu, states, 8), QZML_SUCCESS);
    EXPECT_EQ(std::vector<unsigned>(states, states + 8), (std::vector<unsigned>{1, 0, 1, 0, 1, 0, kNone, kNone}));
    EXPECT_EQ(qzmlVpuGetDecoderSessionStates(vpu, states, 0), QZML_ERROR_INSUFFICIENT_SIZE);

    // Decoder session 4 is the first slot of the second decoder.
    kernel->clearLog();
    QzmlVpuSessionMetrics metrics;
    std::memset(&metrics, 0xA5, sizeof metrics);
    ASSERT_EQ(qzmlVpuGetDecoderSessionMetrics(vpu, 4, &metrics), QZML_SUCCESS);
    EXPECT_EQ(metrics.sessionId, 4u);
    EXPECT_EQ(std::vector<unsigned>(metrics.metric, metrics.metric + 6), (std::vector<unsigned>{0x77, 1, 2, 3, 4, 5}));
    EXPECT_EQ(metrics.codecFormat, 9u);
    const auto asked = kernel->requests(qzsim::kRenderInfoDescCode);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].infoType(), 1u);
    EXPECT_EQ(asked[0].payload32(0), 2u);
    EXPECT_EQ(asked[0].payload32(4), 0u);
    // An empty slot answers zeros.
    std::memset(&metrics, 0xA5, sizeof metrics);
    ASSERT_EQ(qzmlVpuGetEncoderSessionMetrics(vpu, 1, &metrics), QZML_SUCCESS);
    EXPECT_EQ(metrics.sessionId, 1u);
    EXPECT_EQ(metrics.metric[0] | metrics.metric[5] | metrics.codecFormat, 0u);
    EXPECT_EQ(qzmlVpuGetEncoderSessionMetrics(vpu, 2, &metrics), QZML_ERROR_INVALID_ARGUMENT);

    // A driver that stops answering: the query's failure reaches the caller.
    kernel->render(128).faults[qzsim::kRenderInfoDescCode] = qzsim::RenderFault{.ret = -1, .err = EIO};
    clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(clock, 0u);
    EXPECT_EQ(log.count("failed to query vpu core clock, access error is  1 "), 1u);
    kernel->render(128).faults.clear();

    // The last shut-down expires the handle: the calls answer 999 and write
    // nothing.
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    EXPECT_EQ(kernel->openCount(), 0u);
    clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(clock, kUntouched);
    EXPECT_EQ(qzmlVpuGetEncoderSessionStates(vpu, states, 4), QZML_ERROR_UNKNOWN);
}

// A reset of the GPU itself closes its render node and opens it again: a video
// query meanwhile answers 2 and leaves what a failure of its query leaves (0,
// the zero record, entries of 0xFFFFFFFF), never "not supported", and the
// same query answers as usual once the reset is done.
TEST_F(VpuEndToEnd, AResetOfTheGpuReopensItsRenderNode) {
    QzmlVpu *vpu = nullptr;
    struct Row {
        const char *name;
        std::function<QzmlReturn(unsigned *)> call;
        std::vector<unsigned> leaves;  // the first words after a failed query; the rest stay poisoned
    };
    const std::vector<Row> rows = {
        {"clock", [&](unsigned *o) { return qzmlVpuGetClock(vpu, o); }, {0}},
        {"utilisation",
         [&](unsigned *o) { return qzmlVpuGetUtilization(vpu, reinterpret_cast<QzmlVpuUtilization *>(o)); },
         std::vector<unsigned>(sizeof(QzmlVpuUtilization) / 4, 0)},
        {"encoder session states",
         [&](unsigned *o) { return qzmlVpuGetEncoderSessionStates(vpu, o, 5); },
         {kNone, kNone, kNone, kNone, kNone}},
        {"decoder session metrics",
         [&](unsigned *o) {
             return qzmlVpuGetDecoderSessionMetrics(vpu, 4, reinterpret_cast<QzmlVpuSessionMetrics *>(o));
         },
         std::vector<unsigned>(sizeof(QzmlVpuSessionMetrics) / 4, 0)},
    };
    constexpr size_t kWords = 16;
    std::vector<std::pair<QzmlReturn, std::vector<unsigned>>> during;
    unsigned resets = 0;
    misc->gpu(0).offer(50, 1, 1);
    misc->gpu(0).handle(50, 1, [&](qzsim::Bytes &) -> uint32_t {
        ++resets;
        for (const Row &row : rows) {
            std::vector<unsigned> out(kWords, kUntouched);
            const QzmlReturn code = row.call(out.data());
            during.emplace_back(code, out);
        }
        return 0;
    });
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *device = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitVpu(device, &vpu), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceReset(device), QZML_SUCCESS);
    ASSERT_EQ(resets, 1u);
    ASSERT_EQ(during.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<unsigned> expected(kWords, kUntouched);
        std::copy(rows[r].leaves.begin(), rows[r].leaves.end(), expected.begin());
        EXPECT_EQ(during[r].first, QZML_ERROR_DRIVER_ACCESS) << rows[r].name;
        EXPECT_EQ(during[r].second, expected) << rows[r].name;
    }

    unsigned clock = kUntouched;
    EXPECT_EQ(qzmlVpuGetClock(vpu, &clock), QZML_SUCCESS);
    EXPECT_EQ(clock, 1250u);
}

}  // namespace
