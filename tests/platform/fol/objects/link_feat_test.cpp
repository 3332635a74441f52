// The link feature over a scripted core model: what it refuses without a
// kernel call, what it forwards, and what it keeps from its construction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fol/objects/qzlink_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace {

using namespace qzmp;
using feattest::Device;
using Calls = std::vector<std::string>;

// Version and bandwidth are fixed at 2 and 50. The link count is the parameter, because the index
// checks are measured against it.
QzlinkSpec specOf(uint32_t links) {
    QzlinkSpec s;
    s.version.set(2);
    s.bandWidth.set(50);
    s.linkNum.set(links);
    return s;
}

// A device whose description has the link flag given, and whose driver
// answers the link capabilities with `spec` and every per-link query.
struct LinkDevice : Device {
    // The capabilities come in with their overall state, so a test can pair a failed answer with
    // fields that still carry values. Flag and capabilities are scripted separately, since the
    // feature reads them with two different commands.
    LinkDevice(Sv<bool> flag, Sv<QzlinkSpec> spec, DevArch arch = DEV_ARCH_WB2) : Device(DEV_TYPE_PHY, arch) {
        DevDesc desc;
        desc.linkCapable = flag;
        FEAT_ALWAYS(*port, QueryDevDescCmd, Sv<DevDesc>::ok(desc));
        FEAT_ALWAYS(*port, QueryQzlinkSpecCmd, spec);
        // Odd links are up.
        FEAT_ON(*port, QueryQzlinkStateCmd, [](const QueryQzlinkStateParam &p) {
            return Sv<QzlinkState>::ok(static_cast<QzlinkState>(p.link % 2));
        });
        // Both arguments are packed into the answer to show what was forwarded: link 3 with type 5
        // gives 305, so a swapped or dropped argument gives another number.
        FEAT_ON(*port, QueryQzlinkErrCounterCmd,
                [](const QueryQzlinkErrCounterParam &p) { return Sv<uint64_t>::ok(100u * p.link + p.counterType); });
        FEAT_ALWAYS(*port, ResetQzlinkErrCounterCmd, Sv<int32_t>::ok(0));
        FEAT_ALWAYS(*port, QueryQzlinkCapStatusCmd, Sv<QzlinkCapStatus>::ok(static_cast<QzlinkCapStatus>(3)));
        QzlinkRemoteDevInfo far;
        far.intId.set(5);
        far.devType.set(static_cast<QzlinkDevType>(2));
        FEAT_ALWAYS(*port, QueryQzlinkRemoteDevInfoCmd, Sv<QzlinkRemoteDevInfo>::ok(far));
        // The answers above must be in place first, because the feature reads the description and
        // the capabilities while it is being constructed.
        feat = std::make_shared<QzlinkFeatObj>(model);
        // Dropping the construction's calls lets a test compare the list with just the commands
        // its own operations sent.
        port->calls.clear();
    }
    std::shared_ptr<QzlinkFeatObj> feat;
};

TEST(LinkFeature, WithoutLinksEveryOperationButTheFlagAnswersNotSupportedUnasked) {
    // The second flag carries true under a failed state. It must count as no links, so the state
    // decides before the value does.
    const Sv<bool> flags[] = {Sv<bool>::ok(false), Sv<bool>(QZMP_NOT_SUPPORTED, true)};
    for (const auto &flag : flags) {
        Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
        DevDesc desc;
        desc.linkCapable = flag;
        FEAT_ALWAYS(*d.port, QueryDevDescCmd, Sv<DevDesc>::ok(desc));
        const QzlinkFeatObj feat(d.model);
        // The whole list is compared, so construction must stop after the description when the
        // flag does not grant links.
        EXPECT_EQ(d.port->calls, Calls{"QueryDevDescCmd"}) << "no capabilities query";
        d.port->calls.clear();

        // The flag is handed back unchanged, so the second case answers NOT_SUPPORTED together
        // with the value true.
        EXPECT_EQ(feat.isLinkSupported().state, flag.state);
        EXPECT_EQ(feat.isLinkSupported().value, flag.value);
        const QzmpReturn states[] = {feat.getLinkVersion().state,
                                     feat.getLinkBandWidth().state,
                                     feat.getLinkNum().state,
                                     feat.getLinkState(0).state,
                                     feat.getLinkErrorCounter(0, 0).state,
                                     feat.resetLinkErrorCounter(0).state,
                                     feat.getLinkCapStatus(0, 0).state,
                                     feat.getRemoteDevIntId(0).state,
                                     feat.getRemoteDevInfoField(0).state,
                                     feat.getLinkLayouts(1).state,
                                     feat.getShortestPaths(1).state,
                                     feat.startLinkPerf(0).state,
                                     feat.getLinkPerfData(0, 7).state,
                                     feat.stopLinkPerf(0, 7).state,
                                     feat.getSerdesStatus(0).state};
        for (const QzmpReturn s : states) EXPECT_EQ(s, QZMP_NOT_SUPPORTED);
        // The refusal also marks the field inside the answer, so a caller that looks at the
        // measurement id alone does not take it for a valid one.
        EXPECT_EQ(feat.startLinkPerf(0).value.measurementId.state, QZMP_NOT_SUPPORTED);
        EXPECT_TRUE(d.port->calls.empty());
    }
}

TEST(LinkFeature, CapabilitiesAreReadOnceAndTheirFieldsAnswerAsCarried) {
    // One field fails while its neighbours stay readable, under an overall failure, so the test
    // can tell field states from the state of the whole answer.
    QzlinkSpec partial = specOf(4);
    partial.bandWidth = Sv<uint32_t>(QZMP_FILE_READ_FAILED, 0);
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>(QZMP_FAILURE, partial));
    // The overall failure is not consulted: each field keeps its own state.
    EXPECT_EQ(d.feat->getLinkVersion().state, QZMP_OK);
    EXPECT_EQ(d.feat->getLinkVersion().value, 2u);
    EXPECT_EQ(d.feat->getLinkBandWidth().state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(d.feat->getLinkNum().value, 4u);
    // The getters above, the version twice among them, sent nothing: they answer from what the
    // construction kept.
    EXPECT_TRUE(d.port->calls.empty());
}

TEST(LinkFeature, FailedCapabilitiesLeaveNoLinkToAskFor) {
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>(QZMP_NOT_INITIALIZED));
    // The failed answer has default fields, and the count reports its own NOT_SUPPORTED, not the
    // NOT_INITIALIZED of the query.
    EXPECT_EQ(d.feat->getLinkNum().state, QZMP_NOT_SUPPORTED);
    // The flag is true here, so the refusal comes from the index check. With no usable count even
    // link 0 is out of range, which gives INVALID_ARGUMENT where a device without links gives
    // NOT_SUPPORTED.
    EXPECT_EQ(d.feat->getLinkState(0).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(d.feat->getLinkErrorCounter(0, 0).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(d.feat->resetLinkErrorCounter(0).state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(d.port->calls.empty());
}

TEST(LinkFeature, LinkIndexIsCheckedAgainstTheNumberOfLinks) {
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(4)));
    // Four links have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(d.feat->getLinkState(4).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(d.feat->getLinkErrorCounter(4, 0).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(d.feat->resetLinkErrorCounter(4).state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(d.port->calls.empty());

    // Link 3 is the last valid index, and being odd it is reported as up.
    const auto state = d.feat->getLinkState(3);
    EXPECT_EQ(state.state, QZMP_OK);
    EXPECT_EQ(state.value, QZLINK_STATE_UP);
    EXPECT_EQ(d.feat->getLinkErrorCounter(3, 5).value, 305u);
    EXPECT_EQ(d.feat->resetLinkErrorCounter(3).state, QZMP_OK);
    // One command per operation, in the order asked. The three refused calls before them left no
    // entry.
    EXPECT_EQ(d.port->calls, (Calls{"QueryQzlinkStateCmd", "QueryQzlinkErrCounterCmd", "ResetQzlinkErrCounterCmd"}));
}

TEST(LinkFeature, CounterTypeTwoIsNotServedOnJd1AfterTheLinkTest) {
    LinkDevice jd1(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(2)), DEV_ARCH_JD1);
    // Both arguments are unacceptable here: link 5 of 2, and type 2 on jd1. INVALID_ARGUMENT shows
    // that the link is tested before the type.
    EXPECT_EQ(jd1.feat->getLinkErrorCounter(5, 2).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(jd1.feat->getLinkErrorCounter(1, 2).state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(jd1.port->calls.empty());
    // The neighbouring types still reach the driver on jd1; link 1 answers 100, 101 and 103.
    for (uint32_t type : {0u, 1u, 3u}) EXPECT_EQ(jd1.feat->getLinkErrorCounter(1, type).value, 100u + type);

    LinkDevice wb2(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(2)), DEV_ARCH_WB2);
    // The same link and type are served on wb2, so the refusal belongs to the chip family and not
    // to the counter type itself.
    EXPECT_EQ(wb2.feat->getLinkErrorCounter(1, 2).value, 102u);
}

TEST(LinkFeature, CapabilityAboveOneIsRefusedButTheLinkIsNotTested) {
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(2)));
    EXPECT_EQ(d.feat->getLinkCapStatus(0, 2).state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(d.port->calls.empty());
    // Link 9 of 2 is forwarded all the same, and the driver's answer of 3 comes back.
    EXPECT_EQ(d.feat->getLinkCapStatus(9, 0).value, 3u);
    EXPECT_EQ(d.port->calls, Calls{"QueryQzlinkCapStatusCmd"});
}

TEST(LinkFeature, FarEndOnlyOfALinkThatIsUp) {
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(4)));
    // Link 4 does not exist: its state fails with 9, the far end answers 6.
    EXPECT_EQ(d.feat->getRemoteDevIntId(4).state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(d.feat->getRemoteDevInfoField(4).state, QZMP_NOT_SUPPORTED);
    // Link 2 is down.
    EXPECT_EQ(d.feat->getRemoteDevIntId(2).state, QZMP_NOT_FOUND);
    EXPECT_EQ(d.feat->getRemoteDevInfoField(2).state, QZMP_NOT_FOUND);
    // Both entries belong to link 2. Link 4 was refused before its state was asked, and a link
    // that is down gets no far-end query.
    EXPECT_EQ(d.port->calls, (Calls{"QueryQzlinkStateCmd", "QueryQzlinkStateCmd"}));
    // Link 1 is up.
    EXPECT_EQ(d.feat->getRemoteDevIntId(1).value, 5u);
    EXPECT_EQ(d.feat->getRemoteDevInfoField(1).value, 2u);

    // A far-end query that fails answers the field as the failed answer carried it.
    FEAT_ALWAYS(*d.port, QueryQzlinkRemoteDevInfoCmd, Sv<QzlinkRemoteDevInfo>(QZMP_FAILURE));
    // The default record's field says NOT_SUPPORTED, and that is what the caller sees instead of
    // the query's FAILURE.
    EXPECT_EQ(d.feat->getRemoteDevIntId(1).state, QZMP_NOT_SUPPORTED);
}

TEST(LinkFeature, PeerAndMeasurementQueriesPassThroughWhole) {
    // With a single link, index 7 below would fail a range check if there were one.
    LinkDevice d(Sv<bool>::ok(true), Sv<QzlinkSpec>::ok(specOf(1)));
    QzlinkPerfData data;
    data.counter2.set(9);
    // The first counter encodes the arguments, so link 7 with measurement 3 gives 7 * 1000 + 3 =
    // 7003.
    FEAT_ON(*d.port, QueryQzlinkPerfDataCmd, [data](const QueryQzlinkPerfDataParam &p) {
        QzlinkPerfData out = data;
        out.counter0.set(p.link * 1000u + p.measurementId);
        return Sv<QzlinkPerfData>(QZMP_IN_USE, out);
    });
    FEAT_ON(*d.port, QueryQzlinkLayoutsCmd, [](const QueryQzlinkLayoutsParam &p) {
        QzlinkLayout l;
        l.localLinkId.set(static_cast<uint32_t>(p.peerIntId));
        return Sv<QzlinkLayoutList>::ok({l});
    });
    // Link and peer are not checked here: the driver decides.
    const auto r = d.feat->getLinkPerfData(7, 3);
    // A state other than OK arrives together with its data, so the answer is not emptied on
    // failure.
    EXPECT_EQ(r.state, QZMP_IN_USE);
    EXPECT_EQ(r.value.counter0.value, 7003u);
    EXPECT_EQ(r.value.counter2.value, 9u);
    // This counter was not filled in by the driver and keeps its default state.
    EXPECT_EQ(r.value.counter1.state, QZMP_NOT_SUPPORTED);
    // The peer id needs more than 16 bits, so a narrowing on the way to the driver would change
    // the number.
    EXPECT_EQ(d.feat->getLinkLayouts(0x12345).value.at(0).localLinkId.value, 0x12345u);
}

}  // namespace
