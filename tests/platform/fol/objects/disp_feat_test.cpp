// The display feature (the interface list kept from construction, the
// conversion of one interface and the refresh-rate estimate) and the affinity
// feature.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fol/objects/disp_feature_object.h"
#include "tests/support/feat_fakes.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::DispFeatObj;
using qzmp::DispInterfaceInfo;
using qzmp::DispInterfaceInfoList;
using qzmp::QueryAffinityWithinNodeCmd;
using qzmp::QueryDispInterfacesCmd;
using qzmp::Sv;

// Checks how the display feature answers from the interface list it read at construction, how it
// turns a pixel clock and a resolution into one of a few refresh rates, and how the affinity
// feature passes on node queries. Each display test builds a fake device whose port replies to the
// list query with a chosen answer, then calls the feature and looks at the states, the values, the
// logged lines and the number of list queries. The affinity test instead installs a handler that
// records the kind it was asked for and returns a reply the test changes between calls.
DispInterfaceInfo interface(uint32_t type, uint32_t width, uint32_t height, uint32_t clock) {
    DispInterfaceInfo info;
    info.type.set(static_cast<qzmp::DispIntfType>(type));
    info.hActive.set(width);
    info.vActive.set(height);
    info.maxPixelClock.set(clock);
    return info;
}

// A device of `arch` whose driver lists `answer`.
struct DisplayDevice {
    DisplayDevice(qzmp::DevArch arch, const Sv<DispInterfaceInfoList> &answer) : device(qzmp::DEV_TYPE_PHY, arch) {
        // The reply has to be in place before the feature is built, because the feature sends its
        // list query while it is being constructed. That is why the feature is created in the body
        // and held by pointer.
        FEAT_ALWAYS(*device.port, QueryDispInterfacesCmd, answer);
        feature = std::make_shared<DispFeatObj>(device.model);
    }
    size_t listQueries() const {
        size_t n = 0;
        // Each comparison adds 0 or 1, so other commands recorded on the same port don't affect
        // the count.
        for (const auto &c : device.port->calls) n += c == "QueryDispInterfacesCmd";
        return n;
    }
    // Declared before the feature so that it is built first and destroyed last; the feature is
    // made from this device's model.
    feattest::Device device;
    std::shared_ptr<DispFeatObj> feature;
};

TEST(DisplayRefreshRate, FirstRateThePixelClockReaches) {
    // The clock counts units of 100 kHz, and the naive rate is clock * 100000 / (width * height).
    // For 5940 at 3840x2160 that is 594000000 / 8294400 = 71.6, which reaches 60; 2970 gives 35.8,
    // which drops to 30; 1485 gives 17.9, which reaches no rate and fails. The 50000 row is about
    // 150.7 and still answers 60, so the result is capped.
    const struct {
        qzmp::DevArch arch;
        uint32_t clock, width, height;
        qzmp::QzmpReturn state;
        float rate;
    } cases[] = {
        {qzmp::DEV_ARCH_WB2, 5940, 3840, 2160, qzmp::QZMP_OK, 60.0f},      // naive 71.6
        {qzmp::DEV_ARCH_WB2, 2970, 3840, 2160, qzmp::QZMP_OK, 30.0f},      // naive 35.8
        {qzmp::DEV_ARCH_WB2, 1485, 3840, 2160, qzmp::QZMP_FAILURE, 0.0f},  // naive 17.9
        {qzmp::DEV_ARCH_WB1, 20000, 7680, 4320, qzmp::QZMP_OK, 60.0f},     // naive 60.28
        {qzmp::DEV_ARCH_WB1, 10000, 7680, 4320, qzmp::QZMP_OK, 30.0f},     // naive 30.14
        {qzmp::DEV_ARCH_LORM, 0, 7680, 4320, qzmp::QZMP_OK, 25.0f},        // fixed for that height
        {qzmp::DEV_ARCH_LORM, 5940, 3840, 2160, qzmp::QZMP_OK, 60.0f},
        {qzmp::DEV_ARCH_JD1, 50000, 7680, 4320, qzmp::QZMP_OK, 60.0f},  // 5 GHz does not fit 32 bits
        {qzmp::DEV_ARCH_JD1, 5940, 0, 2160, qzmp::QZMP_FAILURE, 0.0f},
        {qzmp::DEV_ARCH_LORM, 5940, 3840, 0, qzmp::QZMP_FAILURE, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.arch) + " " + std::to_string(c.clock) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // An empty list is enough here, since the estimate works from its arguments and not from
        // the stored interfaces.
        DisplayDevice d(c.arch, Sv<DispInterfaceInfoList>::ok({}));
        const auto rate = d.feature->estimateMaxRefreshRate(c.clock, c.width, c.height);
        EXPECT_EQ(rate.state, c.state);
        // Exact float comparison works because the answer is picked from fixed rates, not
        // computed; a failure carries 0.
        EXPECT_EQ(rate.value, c.rate);
    }
}

TEST(DisplayRefreshRate, FailuresAndUnknownFamiliesAreLogged) {
    qztest::LogCapture log;
    DisplayDevice wb2(qzmp::DEV_ARCH_WB2, Sv<DispInterfaceInfoList>::ok({}));
    wb2.feature->estimateMaxRefreshRate(1485, 3840, 2160);
    const auto naive =
        log.matching("estimateMaxRefreshRate() failed to estimate max refresh rate, naiveRefreshRate = ! 17.903646 ");
    // Exactly one line must match before naive[0] is read below. On a mismatch the first captured
    // line is printed, if there is one.
    ASSERT_EQ(naive.size(), 1u) << (log.all().empty() ? "" : log.all()[0]);
    EXPECT_NE(naive[0].find("estimateMaxRefreshRate"), std::string::npos);
    EXPECT_EQ(qztest::LogCapture::source(naive[0]), "disp_feature_object.cpp estimateMaxRefreshRate");
    // A zero width makes the pixel count 0, which is reported with its own message instead of
    // being used as a divisor.
    wb2.feature->estimateMaxRefreshRate(1485, 0, 2160);
    EXPECT_EQ(log.count("estimateMaxRefreshRate() pxNum is 0 ! "), 1u);
    EXPECT_EQ(log.count("Unsupported arch!"), 0u);

    // An unknown family is logged on every estimate and still estimated.
    DisplayDevice unknown(qzmp::DEV_ARCH_UNKN, Sv<DispInterfaceInfoList>::ok({}));
    EXPECT_EQ(unknown.feature->estimateMaxRefreshRate(5940, 3840, 2160).value, 60.0f);
    EXPECT_EQ(unknown.feature->estimateMaxRefreshRate(2970, 3840, 2160).value, 30.0f);
    EXPECT_EQ(log.count("Unsupported arch! "), 2u);
}

TEST(DisplayFeature, ListIsReadOnceAndAnsweredByIndex) {
    // The first interface has 1920 * 1080 = 2073600 pixels, so 148.5 MHz gives 71.6 and a rate of
    // 60. The second has four times the pixels but only twice the clock, so it gives 35.8 and a
    // rate of 30.
    DisplayDevice d(qzmp::DEV_ARCH_WB2,
                    Sv<DispInterfaceInfoList>::ok({interface(1, 1920, 1080, 1485), interface(3, 3840, 2160, 2970)}));
    const auto count = d.feature->getDispIntfCount();
    EXPECT_EQ(count.state, qzmp::QZMP_OK);
    EXPECT_EQ(count.value, 2u);

    const auto second = d.feature->getDispIntfSpec(1);
    ASSERT_EQ(second.state, qzmp::QZMP_OK);
    EXPECT_EQ(second.value.type.state, qzmp::QZMP_OK);
    EXPECT_EQ(static_cast<uint32_t>(second.value.type.value), 3u);
    EXPECT_EQ(second.value.width.value, 3840u);
    EXPECT_EQ(second.value.height.value, 2160u);
    EXPECT_EQ(second.value.maxRefreshRate.state, qzmp::QZMP_OK);
    EXPECT_EQ(second.value.maxRefreshRate.value, 30.0f);
    EXPECT_EQ(d.feature->getDispIntfSpec(0).value.maxRefreshRate.value, 60.0f);

    // Index 2 equals the count, the first index out of range. The error is in the outer state,
    // while the fields inside stay marked as not supported.
    const auto past = d.feature->getDispIntfSpec(2);
    EXPECT_EQ(past.state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(past.value.type.state, qzmp::QZMP_NOT_SUPPORTED);
    // Still one query after a count and three spec calls: the answers come from the stored list.
    EXPECT_EQ(d.listQueries(), 1u);
}

TEST(DisplayFeature, ListStatesReachEveryAnswer) {
    const struct {
        const char *what;
        Sv<DispInterfaceInfoList> answer;
        qzmp::QzmpReturn countState;
        qzmp::QzmpReturn specState;
    } cases[] = {
        {"failed read", Sv<DispInterfaceInfoList>(qzmp::QZMP_TIMEOUT), qzmp::QZMP_TIMEOUT, qzmp::QZMP_TIMEOUT},
        {"no interfaces", Sv<DispInterfaceInfoList>::ok({}), qzmp::QZMP_OK, qzmp::QZMP_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DisplayDevice d(qzmp::DEV_ARCH_JD1, c.answer);
        EXPECT_EQ(d.feature->getDispIntfCount().state, c.countState);
        EXPECT_EQ(d.feature->getDispIntfCount().value, 0u);
        const auto spec = d.feature->getDispIntfSpec(0);
        EXPECT_EQ(spec.state, c.specState);
        EXPECT_EQ(spec.value.width.state, qzmp::QZMP_NOT_SUPPORTED);
        // A failed or empty list is not read again by later calls.
        EXPECT_EQ(d.listQueries(), 1u);
    }
}

// An interface whose rate cannot be estimated is reported as a failure of the
// whole answer, with both error lines.
TEST(DisplayFeature, UnestimatedInterfaceFailsWithItsLines) {
    // Width 0 gives 0 pixels, so the estimate fails although the type, height and clock are set.
    DisplayDevice d(qzmp::DEV_ARCH_WB2, Sv<DispInterfaceInfoList>::ok({interface(1, 0, 1080, 1485)}));
    qztest::LogCapture log;
    const auto spec = d.feature->getDispIntfSpec(0);
    // The estimate's own failure state is not passed on: the spec answers not supported, and even
    // the type, which was set to 1, is withheld.
    EXPECT_EQ(spec.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(spec.value.type.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(spec.value.maxRefreshRate.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("estimateMaxRefreshRate() pxNum is 0 ! "), 1u);
    const auto lines = log.matching("dispRaw2Spec() Failed to estimate max refresh rate. ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("dispRaw2Spec"), std::string::npos);
    EXPECT_EQ(qztest::LogCapture::source(lines[0]), "disp_feature_object.cpp dispRaw2Spec");
}

TEST(AffinityFeature, AsksTheKindAndMarksADeviceInNoNode) {
    feattest::Device d(qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB2);
    std::vector<uint32_t> kinds;
    Sv<std::string> answer = Sv<std::string>::ok("0");
    // The handler captures by reference, so assigning to answer later changes what the next query
    // returns without installing it again.
    FEAT_ON(*d.port, QueryAffinityWithinNodeCmd, [&](const uint32_t &kind) {
        kinds.push_back(kind);
        return answer;
    });
    qzmp::AffinityFeatObj feature(d.model);
    answer = Sv<std::string>::ok("0-7,16-23");
    EXPECT_EQ(feature.getCpuAffinityList().value, "0-7,16-23");
    answer = Sv<std::string>::ok("0000ffff,ffffffff");
    EXPECT_EQ(feature.getCpuAffinityMask().value, "0000ffff,ffffffff");
    // The list query asks for kind 0 and the mask query for kind 1. Nothing else is recorded, so
    // building the feature sent no affinity query.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 1}));

    // A successful read of "-1" means the device belongs to no node and becomes a failure, with
    // the text kept as the value. Read errors keep their own state.
    const struct {
        Sv<std::string> answer;
        qzmp::QzmpReturn state;
    } nodes[] = {
        {Sv<std::string>::ok("0"), qzmp::QZMP_OK},
        {Sv<std::string>::ok("-1"), qzmp::QZMP_FAILURE},
        {Sv<std::string>(qzmp::QZMP_FILE_READ_FAILED, ""), qzmp::QZMP_FILE_READ_FAILED},
        {Sv<std::string>(qzmp::QZMP_NOT_INITIALIZED, ""), qzmp::QZMP_NOT_INITIALIZED},
    };
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.answer.value);
        answer = n.answer;
        // The node is queried on each call, so every row sees its own reply; kind 2 selects the
        // node.
        const auto node = feature.getNumaNode();
        EXPECT_EQ(node.state, n.state);
        EXPECT_EQ(node.value, n.answer.value);
        EXPECT_EQ(kinds.back(), 2u);
    }
}

}  // namespace
