// The link operations of the API device over a scripted link feature: how
// the feature's stated values become C values, records and codes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/model_manager.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/qzlink_feat_obj.h"
#include "sim/node.h"
#include "src/device.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;

// Checks how a `qzml::Device` turns a link feature's results into return values and a `QzmlReturn`
// code, with no driver to ask. The fixture builds one device over one object whose feature answers
// from plain fields, and the tests rewrite those fields between calls. Test, object and device
// reach the same feature, so a change shows in the next call. Code and log are checked beside the
// value, because a zero or an empty list alone does not tell a failure from a real answer.
const std::shared_ptr<CoreModel> kNoLinkModel;

// The overrides return the fields below unchanged and ignore link and measurement numbers; a test
// scripts an answer by assigning the field before the call.
struct ScriptedLinkFeat : QzlinkFeatObj {
    ScriptedLinkFeat() : QzlinkFeatObj(kNoLinkModel) {}
    Sv<uint32_t> getLinkVersion() const override { return version; }
    Sv<uint32_t> getLinkBandWidth() const override { return bandWidth; }
    Sv<uint32_t> getLinkNum() const override { return linkNum; }
    Sv<QzlinkLayoutList> getLinkLayouts(uint64_t peer) const override {
        lastPeer = peer;
        return layouts;
    }
    Sv<QzlinkPerfStart> startLinkPerf(uint32_t) const override { return start; }
    Sv<QzlinkPerfData> getLinkPerfData(uint32_t, uint32_t) const override { return data; }
    Sv<QzlinkSerdesStatus> getSerdesStatus(uint32_t) const override { return serdes; }

    Sv<uint32_t> version = Sv<uint32_t>::ok(2), bandWidth = Sv<uint32_t>::ok(50), linkNum = Sv<uint32_t>::ok(4);
    Sv<QzlinkLayoutList> layouts;
    Sv<QzlinkPerfStart> start;
    Sv<QzlinkPerfData> data;
    Sv<QzlinkSerdesStatus> serdes;
    // Mutable because `getLinkLayouts` is const yet has to record the peer it was given.
    mutable uint64_t lastPeer = 0;
};

class ScriptedLinkObject final : public DeviceObj {
public:
    explicit ScriptedLinkObject(const DevCuid &cuid) : DeviceObj(cuid, std::make_shared<ModelManager>()) {
        desc_ = Sv<DevDesc>::ok({});
    }
    // Succeeds without creating a feature, so `qzlinkFeat` stays what the fixture assigns.
    Sv<int> initFeatObjs() override { return Sv<int>::ok(0); }
};

QzlinkLayout layout(Sv<uint32_t> local, Sv<uint32_t> remote) {
    QzlinkLayout l;
    l.localLinkId = std::move(local);
    l.remoteLinkId = std::move(remote);
    return l;
}

class LinkDevice : public ::testing::Test {
protected:
    LinkDevice() {
        node.driverMode("-1\n");
        DevCuid cuid;
        cuid.type = DEV_TYPE_PHY;
        cuid.arch = DEV_ARCH_WB2;
        object = std::make_shared<ScriptedLinkObject>(cuid);
        object->qzlinkFeat = feat;
        device = qzml::Device::create("uuid", nullptr, DEV_TYPE_PHY, object, nullptr);
        // Drops whatever construction logged, so the counts in the tests start from zero.
        log.clear();
    }

    qzsim::Node node;
    qztest::LogCapture log;
    std::shared_ptr<ScriptedLinkFeat> feat = std::make_shared<ScriptedLinkFeat>();
    std::shared_ptr<ScriptedLinkObject> object;
    std::shared_ptr<qzml::Device> device;
    QzmlReturn code = QZML_SUCCESS;
};

TEST_F(LinkDevice, CapabilitiesStopAtTheFirstFailedField) {
    QzmlQzLinkSpec spec = device->getQzLinkSpec(&code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(spec.linkNum, 4u);
    // A failed state can still carry a value, here 7; the zero expected below shows that it is
    // dropped. The version is still a good 2, so its zero comes from clearing the record.
    feat->bandWidth = Sv<uint32_t>(QZMP_INVALID_ARGUMENT, 7);
    spec = device->getQzLinkSpec(&code);
    EXPECT_EQ(code, QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(spec.version, 0u) << "the whole record is zero";
    EXPECT_EQ(spec.bandWidth, 0u);
    EXPECT_EQ(log.count("Consuming mv with error"), 1u);
}

TEST_F(LinkDevice, LayoutsConvertElementByElementAndAFailedMemberEmptiesTheList) {
    feat->layouts = Sv<QzlinkLayoutList>::ok(
        {layout(Sv<uint32_t>::ok(0), Sv<uint32_t>::ok(3)), layout(Sv<uint32_t>::ok(1), Sv<uint32_t>::ok(2))});
    // The peer needs more than 32 bits: cut to 32 it would arrive as 1, which the check of
    // `lastPeer` would catch.
    auto list = device->getQzLinkLayouts(&code, 0x100000001ull);
    ASSERT_EQ(code, QZML_SUCCESS);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].remoteLinkId, 3u);
    EXPECT_EQ(list[1].localLinkId, 1u);
    EXPECT_EQ(feat->lastPeer, 0x100000001ull);

    // One failed member in the second element discards the good first element too, and that
    // member's state becomes the code.
    feat->layouts.value[1].remoteLinkId = Sv<uint32_t>(QZMP_NOT_FOUND, 2);
    EXPECT_TRUE(device->getQzLinkLayouts(&code, 1).empty());
    EXPECT_EQ(code, QZML_ERROR_NOT_FOUND);

    feat->layouts = Sv<QzlinkLayoutList>(QZMP_FAILURE);
    log.clear();
    EXPECT_TRUE(device->getQzLinkLayouts(&code, 1).empty());
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(log.count("Mv error, state =  1 "), 1u);
}

TEST_F(LinkDevice, AStartTheDriverRefusesFails) {
    QzlinkPerfStart refused;
    refused.measurementId.set(7);
    refused.error.set(static_cast<QzlinkPerfError>(4));
    feat->start = Sv<QzlinkPerfStart>(QZMP_IN_USE, refused);
    EXPECT_EQ(device->startQzLinkPerf(0, &code), 0u);
    EXPECT_EQ(code, QZML_ERROR_IN_USE);

    // The same record, error field 4 included, now stands under a good state and yields id 7: the
    // state around the record decides, not its error field.
    feat->start = Sv<QzlinkPerfStart>::ok(refused);
    EXPECT_EQ(device->startQzLinkPerf(0, &code), 7u);
    EXPECT_EQ(code, QZML_SUCCESS);
}

TEST_F(LinkDevice, BandwidthCountersAreTakenWhenTheRecordStands) {
    QzlinkPerfData d;
    d.counter0.set(1);
    d.counter1 = Sv<uint64_t>(QZMP_FAILURE, 2);  // a member's own state is not looked at
    d.counter3.set(4);
    feat->data = Sv<QzlinkPerfData>::ok(d);
    auto out = device->getQzLinkBandWidthData(0, 7, &code);
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(out.counter[0], 1u);
    EXPECT_EQ(out.counter[1], 2u);
    EXPECT_EQ(out.counter[3], 4u);

    // The same counters under a failed state are not copied, so counter 0 reads 0 and not 1.
    feat->data = Sv<QzlinkPerfData>(QZMP_INVALID_ARGUMENT, d);
    out = device->getQzLinkBandWidthData(0, 7, &code);
    EXPECT_EQ(code, QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out.counter[0], 0u);
    EXPECT_EQ(log.size(), 0u) << "silent";
}

TEST_F(LinkDevice, SerdesStatusNeedsBothNibbles) {
    QzlinkSerdesStatus s;
    s.lowNibble.set(10);
    s.highNibble.set(5);
    feat->serdes = Sv<QzlinkSerdesStatus>::ok(s);
    EXPECT_EQ(device->getQzLinkSerdesStatus(&code, 2), (std::array<uint32_t, 2>{10, 5}));
    // The low nibble still holds a good 10, yet both entries become 0.
    feat->serdes.value.highNibble = Sv<uint32_t>(QZMP_NOT_SUPPORTED, 5);
    EXPECT_EQ(device->getQzLinkSerdesStatus(&code, 2), (std::array<uint32_t, 2>{0, 0}));
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
}

TEST_F(LinkDevice, WithoutTheLinkFeatureEveryOperationAnswers4) {
    // The device reaches the feature through the object at call time, so clearing it after
    // creation takes effect. The three calls below log one line apiece.
    object->qzlinkFeat = nullptr;
    EXPECT_EQ(device->getQzLinkState(&code, 0), 0u);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    device->stopQzLinkPerf(0, 7, &code);
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(device->getQzLinkShortestPathDevIntIds(&code, 1).empty());
    EXPECT_EQ(code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(log.count("Feat not supported !"), 3u);
}

}  // namespace
