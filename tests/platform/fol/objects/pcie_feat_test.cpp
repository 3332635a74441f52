// The PCIe feature and its bandwidth-counting variant over a scripted core
// model: what reaches the kernel for which device type, and what comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fol/objects/pcie_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace {

using namespace qzmp;
using feattest::Device;
using Calls = std::vector<std::string>;

// Checks that the PCIe feature objects hand on what the core model answers, and where they refuse
// to ask it. The tests script a Device's port, build PcieFeatObj or Wb2PcieFeatObj on the Device's
// model, then compare the returned state and value pairs with the script. Two helpers supply
// records whose fields mix set, failed and untouched states, so a lost or invented state shows.
// For the counting calls the sent commands are compared too, because a refusal must not reach the
// port.
PcieInfo someLink() {
    PcieInfo info;
    info.vendorId.set(QZ_PCI_VENDOR_ID);
    info.deviceId.set(0x0301);
    info.maxWidth.set(16);
    info.maxSpeed.set(16.0f);
    // The failed state is paired with a nonzero value, so a feature that resets failed fields
    // would be caught. curWidth is left untouched and is expected back as QZMP_NOT_SUPPORTED, the
    // state of a field nobody set.
    info.curSpeed = Sv<float>(QZMP_FILE_READ_FAILED, 2.5f);  // a field the answer failed
    return info;
}

// The set values 4, 100 and 9 serve two tests: the counting test expects them delivered, the
// failed-read test expects them gone. counter1 stays untouched, which shows that a default field
// survives the trip as well.
PcieBandWidthData someCounters() {
    PcieBandWidthData data;
    MasterSlaveBwMetrics ms;
    ms.counter0.set(1);
    ms.counter3.set(4);
    data.masterSlave.set(ms);
    data.total0.set(100);
    data.total1 = Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0);
    PcieFCCreditStatus fc;
    fc.credit2.set(9);
    data.fcCredit.set(fc);
    return data;
}

// The three facts pass through unchanged, record state and field states.
TEST(PcieFeature, FactsPassThroughAsTheCoreModelAnswers) {
    // These facts are not gated by device type: an MPC instance and an MDEV get the same answers
    // as a whole GPU, although the counting calls further down refuse both.
    for (const DevType type : {DEV_TYPE_PHY, DEV_TYPE_MPCI, DEV_TYPE_MDEV}) {
        SCOPED_TRACE(static_cast<uint32_t>(type));
        Device d(type, DEV_ARCH_WB2);
        // The record as a whole carries a failure state and still has to arrive filled in.
        // Bandwidth data follows the opposite rule, where a failed read loses its fields.
        FEAT_ALWAYS(*d.port, QueryPcieInfoCmd, Sv<PcieInfo>(QZMP_INSUFFICIENT_SIZE, someLink()));
        PcieSlotInfo slot;
        slot.slotId.set(3);
        FEAT_ALWAYS(*d.port, QueryPcieSlotInfoCmd, Sv<PcieSlotInfo>::ok(slot));
        FEAT_ALWAYS(*d.port, QueryPcieReplayCounterCmd, Sv<uint64_t>(QZMP_NOT_FOUND, 42));

        // Both objects sit on one model and are called through the base pointer, so the counting
        // variant is held to the same behavior for the three facts as the plain one.
        const std::shared_ptr<PcieFeatObj> both[] = {std::make_shared<PcieFeatObj>(d.model),
                                                     std::make_shared<Wb2PcieFeatObj>(d.model)};
        for (const auto &feat : both) {
            const auto info = feat->getPcieInfo();
            EXPECT_EQ(info.state, QZMP_INSUFFICIENT_SIZE);
            EXPECT_EQ(info.value.deviceId.value, 0x0301u);
            EXPECT_EQ(info.value.curSpeed.state, QZMP_FILE_READ_FAILED);
            EXPECT_FLOAT_EQ(info.value.curSpeed.value, 2.5f);
            EXPECT_EQ(info.value.curWidth.state, QZMP_NOT_SUPPORTED);
            const auto s = feat->getPcieSlotInfo();
            EXPECT_EQ(s.state, QZMP_OK);
            EXPECT_EQ(s.value.slotId.value, 3u);
            EXPECT_EQ(s.value.slotName.state, QZMP_NOT_SUPPORTED);
            const auto replay = feat->getReplayCounter();
            EXPECT_EQ(replay.state, QZMP_NOT_FOUND);
            EXPECT_EQ(replay.value, 42u);
        }
    }
}

// The handlers keep a reference to `seen`, which therefore has to outlive every call that reaches
// the port. Writing the arguments into the text lets one comparison check order, selectors and
// measurement id together.
void scriptCounting(feattest::ScriptedPort &port, std::vector<std::string> &seen) {
    FEAT_ON(port, StartPciePerfCmd, [&seen](const StartPciePerfParam &p) {
        seen.push_back("start " + std::to_string(p.lowSelect) + "," + std::to_string(p.highSelect));
        return Sv<uint32_t>::ok(11);
    });
    FEAT_ON(port, QueryPciePerfDataCmd, [&seen](const QueryPciePerfDataParam &p) {
        seen.push_back("read " + std::to_string(p.lowSelect) + "," + std::to_string(p.highSelect) + " id " +
                       std::to_string(p.measurementId));
        return Sv<PcieBandWidthData>::ok(someCounters());
    });
    FEAT_ON(port, StopPciePerfCmd, [&seen](const StopPciePerfParam &p) {
        seen.push_back("stop " + std::to_string(p.measurementId));
        // A failure answer makes the pass-through visible: the test expects this very state back
        // from stopPciePerf.
        return Sv<int32_t>(QZMP_INVALID_ARGUMENT, 0);
    });
}

TEST(PcieFeature, OnlyTheCountingVariantCountsAndOnlyOnWholeGpusAndMpcParents) {
    // `wb2` picks the class, not the architecture, which is DEV_ARCH_WB2 in all the cases. The
    // last two rows repeat the served device types with the plain class and expect a refusal, so
    // both the class and the type have to fit.
    struct Case {
        DevType type;
        bool wb2;
        bool counts;
    } cases[] = {
        {DEV_TYPE_PHY, true, true},   {DEV_TYPE_MPCP, true, true},   {DEV_TYPE_MPCI, true, false},
        {DEV_TYPE_MDEV, true, false}, {DEV_TYPE_GDEV, true, false},  {DEV_TYPE_UNKN, true, false},
        {DEV_TYPE_PHY, false, false}, {DEV_TYPE_MPCP, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.wb2 ? " counting variant" : " plain"));
        Device d(c.type, DEV_ARCH_WB2);
        std::vector<std::string> seen;
        scriptCounting(*d.port, seen);
        std::shared_ptr<PcieFeatObj> feat =
            c.wb2 ? std::make_shared<Wb2PcieFeatObj>(d.model) : std::make_shared<PcieFeatObj>(d.model);

        // The read gets other selectors than the start, so a feature that remembered 3,2 and
        // reused it would log "read 3,2 id 11" instead of "read 5,1 id 11".
        const auto start = feat->startPciePerf(StartPciePerfParam{3, 2});
        const auto data = feat->getPcieBandWidthData(11, StartPciePerfParam{5, 1});
        const auto stop = feat->stopPciePerf(11);
        if (c.counts) {
            EXPECT_EQ(seen, Calls({"start 3,2", "read 5,1 id 11", "stop 11"}));
            EXPECT_EQ(start.state, QZMP_OK);
            EXPECT_EQ(start.value, 11u);
            ASSERT_EQ(data.state, QZMP_OK);
            // Delivered as the core model gave it, unset fields included.
            EXPECT_EQ(data.value.masterSlave.value.counter3.value, 4u);
            EXPECT_EQ(data.value.masterSlave.value.counter1.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(data.value.total0.value, 100u);
            EXPECT_EQ(data.value.total1.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(data.value.fcCredit.value.credit2.value, 9u);
            EXPECT_EQ(stop.state, QZMP_INVALID_ARGUMENT);
        } else {
            EXPECT_TRUE(seen.empty());
            // `seen` covers just the three scripted commands; the port's own list would also show
            // any other command, including one sent while the object was built.
            EXPECT_TRUE(d.port->calls.empty());
            EXPECT_EQ(start.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(start.value, 0u);
            EXPECT_EQ(data.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(data.value.masterSlave.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(data.value.total0.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(data.value.total0.value, 0u);
            EXPECT_EQ(stop.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(stop.value, 0);
        }
    }
}

// A refused read hands on its state but none of the values the driver left.
TEST(PcieFeature, FailedBandwidthReadClearsEveryField) {
    for (const QzmpReturn state : {QZMP_FAILURE, QZMP_INSUFFICIENT_MEMORY, QZMP_NOT_INITIALIZED}) {
        SCOPED_TRACE(static_cast<uint32_t>(state));
        // The variant is built directly on another architecture and still has to send the read, so
        // the choice of class is left to whoever creates the object.
        Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
        FEAT_ALWAYS(*d.port, QueryPciePerfDataCmd, Sv<PcieBandWidthData>(state, someCounters()));
        // No start comes first: the object passes the read on without tracking whether a
        // measurement is running.
        const auto data = Wb2PcieFeatObj(d.model).getPcieBandWidthData(1, {});
        EXPECT_EQ(data.state, state);
        const PcieBandWidthData &v = data.value;
        // The nested records are looked into as well, since their values stay reachable behind a
        // failed state. Here 4, 9 and 100 from someCounters must all have become 0.
        EXPECT_EQ(v.masterSlave.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v.masterSlave.value.counter0.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v.masterSlave.value.counter3.value, 0u);
        EXPECT_EQ(v.fcCredit.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v.fcCredit.value.credit2.value, 0u);
        EXPECT_EQ(v.total0.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v.total0.value, 0u);
    }
}

}  // namespace
