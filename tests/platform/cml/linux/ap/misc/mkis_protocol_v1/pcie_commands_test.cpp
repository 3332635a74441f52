// The PCIe commands of the protocol-1 accessor against the PCIe model of the
// simulated misc node: what goes on the wire and how the replies decode.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sim/misc/pcie_model.h"
#include "tests/support/misc_fixture.h"

namespace {

using namespace qzmp;
using qzsim::PcieModel;
using qzsim::le::get16;
using qzsim::le::get32;

// Keeps one PcieModel attached to GPU 0 of the simulated kernel. A test sets fields of the model,
// calls the accessor and then checks two things: the decoded reply and the frame that the kernel
// logged. The kernel and the log come from the base fixture.
class PcieCommandsTest : public mkistest::MiscFixture {
protected:
    PcieCommandsTest() { pcie->attach(kernel->gpu(0)); }

    // Both logs are emptied last, so whatever opening the node and setting the chip family
    // produced is not counted by later checks of frames or error lines.
    std::unique_ptr<linux_::MiscKernelAccessorV1> open(uint32_t arch = DEV_ARCH_WB2) {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<linux_::MiscKernelAccessorV1>(fd, kernel);
        acc->setDevArch(arch);
        kernel->clearLog();
        log.clear();
        return acc;
    }

    // The one command frame of interface `id` sent so far.
    qzsim::Request only(uint16_t id) {
        // The check does not abort, because a function that returns a value cannot use the ASSERT
        // form. An empty list therefore yields a default request instead of calling back() on an
        // empty vector.
        const auto frames = kernel->commands(id);
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? qzsim::Request{} : frames.back();
    }

    // Shared and replaceable: the configuration test swaps in a new model for each case and
    // attaches it again.
    std::shared_ptr<PcieModel> pcie = std::make_shared<PcieModel>();
};

// ---- configuration space ----------------------------------------------------

struct LinkCase {
    const char *what;
    // Runs on a fresh model after its identity is set and before it is attached.
    std::function<void(PcieModel &)> layout;
    // All zero means that the walk reached no link registers. Such a case still has to answer
    // QZMP_OK.
    uint32_t maxWidth, maxGen, curWidth, curGen;
    // Expected rates for generation codes 1 to 6 are 2.5, 5, 8, 16, 32 and 64. Code 7 has no rate
    // and gives 0.
    float maxSpeed, curSpeed;
};

TEST_F(PcieCommandsTest, ConfigurationWalksTheCapabilityListToTheLink) {
    // In a link word the low four bits are the generation and the six bits above them the width.
    // 0x104 is generation 4 with 0x10 = 16 lanes. 0x1083 is generation 3 with 8 lanes, and its bit
    // 12 lies outside both fields and must not leak into the width.
    const LinkCase cases[] = {
        {"power management leads to the express capability", [](PcieModel &m) { m.link(0x104, 0x1083); }, 16, 4, 8, 3,
         16.0f, 8.0f},
        {"no capability list",
         [](PcieModel &m) {
             // The link is 16 lanes wide at generation 4, yet zeros are expected, since without a
             // list nothing leads to it.
             m.link(0x104, 0x1083);
             m.capabilities({});
         },
         0, 0, 0, 0, 0.0f, 0.0f},
        {"list without the express capability",
         [](PcieModel &m) {
             m.link(0x104, 0x1083);
             // Each pair is an offset and a capability id. Neither 0x01 nor 0x05 is the express id
             // 0x10, so the walk runs to the end of the list without a match.
             m.capabilities({{0x40, 0x01}, {0x50, 0x05}});
         },
         0, 0, 0, 0, 0.0f, 0.0f},
        {"next pointers in a circle",
         [](PcieModel &m) {
             m.link(0x104, 0x1083);
             m.capabilities({{0x40, 0x01}, {0x50, 0x05}});
             // Byte 0x51 is the next pointer of the entry at 0x50. Pointing it back to 0x40 gives
             // 0x40, 0x50, 0x40 and so on, so a walk without a limit of its own would hang here.
             m.config[0x51] = 0x40;
         },
         0, 0, 0, 0, 0.0f, 0.0f},
        {"reserved low pointer bits are ignored",
         [](PcieModel &m) {
             m.link(0x081, 0x011);
             // The low two bits of a pointer are reserved. 0x43 has to be followed as 0x40, and
             // the next pointer 0x62 as 0x60; used unmasked, either would read the wrong bytes and
             // miss the link.
             m.config[0x34] = 0x43;
             m.config[0x41] = 0x62;
         },
         8, 1, 1, 1, 2.5f, 2.5f},
        {"express capability in the last position reads past offset 255",
         [](PcieModel &m) {
             // In the express capability the link capabilities register sits at +0x0C and the link
             // status at +0x12. From 0xFC that gives 0x108 and 0x10E, both behind the first 256
             // bytes, so a reader that stops at 255 or wraps its offset to one byte fails this
             // case.
             m.capabilities({{0x40, 0x01}, {0xFC, 0x10}});
             m.link(0x082, 0x0045, 0xFC);
         },
         8, 2, 4, 5, 5.0f, 32.0f},
        {"speed code 7 has a generation but no rate", [](PcieModel &m) { m.link(0x047, 0x0016); }, 4, 7, 1, 6, 0.0f,
         64.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new model per case keeps edits such as the circular pointer from reaching the next
        // one.
        pcie = std::make_shared<PcieModel>();
        // The subsystem vendor differs from the vendor in one bit, so reading one in place of the
        // other is noticed.
        pcie->identity(QZ_PCI_VENDOR_ID, 0x0301, QZ_PCI_VENDOR_ID ^ 1, 0x0042, 0x0b);
        c.layout(*pcie);
        // The fixture's constructor attached the earlier model, so the new one has to be attached
        // before the query.
        pcie->attach(kernel->gpu(0));
        auto acc = open();
        const auto r = acc->doQueryPciConfigDataV1();
        ASSERT_EQ(r.state, QZMP_OK);
        const PcieInfo &v = r.value;
        EXPECT_EQ(v.vendorId.value, QZ_PCI_VENDOR_ID);
        EXPECT_EQ(v.deviceId.value, 0x0301u);
        EXPECT_EQ(v.subsystemVendorId.value, QZ_PCI_VENDOR_ID ^ 1u);
        EXPECT_EQ(v.subsystemId.value, 0x0042u);
        EXPECT_EQ(v.revisionId.value, 0x0bu);
        // Width and generation count as known even when they are 0: a link that was not found is
        // reported as zero, not as unsupported.
        for (const auto *f : {&v.vendorId, &v.deviceId, &v.subsystemVendorId, &v.subsystemId, &v.revisionId,
                              &v.maxWidth, &v.curWidth, &v.maxGen, &v.curGen})
            EXPECT_EQ(f->state, QZMP_OK);
        EXPECT_EQ(v.maxSpeed.state, QZMP_OK);
        EXPECT_EQ(v.curSpeed.state, QZMP_OK);
        EXPECT_EQ(v.maxWidth.value, c.maxWidth);
        EXPECT_EQ(v.maxGen.value, c.maxGen);
        EXPECT_EQ(v.curWidth.value, c.curWidth);
        EXPECT_EQ(v.curGen.value, c.curGen);
        EXPECT_FLOAT_EQ(v.maxSpeed.value, c.maxSpeed);
        EXPECT_FLOAT_EQ(v.curSpeed.value, c.curSpeed);
    }
}

TEST_F(PcieCommandsTest, ConfigurationFrameSendsNothing) {
    auto acc = open();
    ASSERT_EQ(acc->doQueryPciConfigDataV1().state, QZMP_OK);
    const auto f = only(6);
    // 312 is the 272 data bytes plus the 40 bytes in front of them, which is why the data checks
    // in these tests index from byte 40.
    EXPECT_EQ(f.sent.size(), 312u);
    // The length at byte 12 is 16 more than the data length: 272 + 16 = 288.
    EXPECT_EQ(get32(f.sent, 12), 288u);
    EXPECT_EQ(f.version(), 1);
    EXPECT_EQ(f.dataLength(), 272u);
    // The request data must be zero throughout, since the buffer is only there for the reply. The
    // ASSERT form stops at the first stray byte instead of reporting up to 272 of them.
    for (size_t i = 40; i < f.sent.size(); ++i) ASSERT_EQ(f.sent[i], 0) << "data byte " << i - 40;
}

TEST_F(PcieCommandsTest, UnknownLinkCodesDecodeAsZeroAndAreLogged) {
    pcie->link(0x0038, 0x0000);  // width code 3, speed code 8; status all zero
    auto acc = open();
    const auto r = acc->doQueryPciConfigDataV1();
    ASSERT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value.maxWidth.value, 0u);
    EXPECT_EQ(r.value.maxGen.value, 0u);
    EXPECT_FLOAT_EQ(r.value.maxSpeed.value, 0.0f);
    // An unknown code does not mark the field as unsupported. Only the log tells it from a real
    // zero.
    EXPECT_EQ(r.value.maxWidth.state, QZMP_OK);
    // Max width, speed, generation, then the same for the current link.
    const std::vector<std::string> expected = {
        "E bitValueToWidth >> PcieConfigSpace paser width, not support case:  3 ",
        "E bitValueToSpeed >> PcieConfigSpace paser speed, paser bit Value err:  8 ",
        "E bitValueToGen >> PcieConfigSpace paser gen bit Value err:  8 ",
        "E bitValueToWidth >> PcieConfigSpace paser width, not support case:  0 ",
        "E bitValueToSpeed >> PcieConfigSpace paser speed, paser bit Value err:  0 ",
        "E bitValueToGen >> PcieConfigSpace paser gen bit Value err:  0 ",
    };
    // The comparison covers order and exact text, including the double spaces. Speed and
    // generation come from the same code but are decoded separately, so one bad code 8 gives two
    // lines.
    EXPECT_EQ(log.take('E'), expected);
}

// ---- peer-to-peer ------------------------------------------------------------

TEST_F(PcieCommandsTest, PeerToPeerSendsSixteenBitIdsAndMapsTheStatus) {
    // Replies 2 and 3 share one status, and values above 4 are failures whose value falls back to
    // P2P_CAP_STATUS_0. That is also the result for reply 0, so callers must look at the state
    // first.
    struct Case {
        std::optional<uint32_t> driver;  // empty: the word is left as sent
        QzmpReturn state;
        P2pCapStatus status;
    } cases[] = {
        {0, QZMP_OK, P2P_CAP_STATUS_0},      {1, QZMP_OK, P2P_CAP_STATUS_1},
        {2, QZMP_OK, P2P_CAP_STATUS_2},      {3, QZMP_OK, P2P_CAP_STATUS_2},
        {4, QZMP_OK, P2P_CAP_STATUS_3},      {std::nullopt, QZMP_OK, P2P_CAP_STATUS_3},
        {5, QZMP_FAILURE, P2P_CAP_STATUS_0}, {0xFFFFFFFFu, QZMP_FAILURE, P2P_CAP_STATUS_0},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.driver ? std::to_string(*c.driver) : "untouched");
        pcie->p2pDefault = c.driver;
        // The accessor is shared by all cases, so the frames are cleared each time for the check
        // that exactly one was sent.
        kernel->clearLog();
        log.clear();
        // 0x10003 does not fit in 16 bits and goes out as 3, next to the second id in the
        // following two bytes.
        const auto r = acc->doQueryP2pStatusV1(QueryP2pStatusParam{0x10003, 2, 1});
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, c.status);
        const auto f = only(7);
        EXPECT_EQ(get16(f.sent, 40), 3u);
        EXPECT_EQ(get16(f.sent, 42), 2u);
        EXPECT_EQ(f.data32(4), 1u);
        // The status word is sent preset to 4. A driver that leaves it alone is thus read like one
        // that answers 4, which is the untouched case in the table.
        EXPECT_EQ(f.data32(8), 4u);
        EXPECT_EQ(f.dataLength(), 28u);
        const auto errors = log.take('E');
        if (c.state == QZMP_OK) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            // Dereferencing the optional is fine here, because both failing cases carry a value.
            EXPECT_EQ(errors[0], "E doQueryP2pStatusV1 >> unsupported status type  " + std::to_string(*c.driver) + " ");
        }
    }
}

// ---- bandwidth counting --------------------------------------------------------

struct StatusCase {
    uint32_t status;
    QzmpReturn state;
};
// Shared by the start, read and stop tests. Codes 1 to 4 have their own results; 5 and 200 stand
// for larger codes, which become a plain failure.
const StatusCase kMeasurementStatuses[] = {
    {0, QZMP_OK},     {1, QZMP_NOT_SUPPORTED}, {2, QZMP_INSUFFICIENT_MEMORY}, {3, QZMP_INVALID_ARGUMENT},
    {4, QZMP_IN_USE}, {5, QZMP_FAILURE},       {200, QZMP_FAILURE},
};

TEST_F(PcieCommandsTest, StartSendsTheSelectorsAndKeepsTheIdOfARefusal) {
    auto acc = open();
    for (const auto &c : kMeasurementStatuses) {
        SCOPED_TRACE(c.status);
        pcie->startStatus = c.status;
        // Taken before the call, because this is the id the model is about to hand out. It is
        // expected back even when the start is refused.
        const uint32_t id = pcie->nextMeasurementId;
        // Both selectors have more bits set than their fields hold. Masked, they give 0x05 and
        // 0x20, together 0x25; without the mask, 0xFD would spill into the high selector's bits.
        const auto r = acc->doStartPciePerfV2(StartPciePerfParam{0xFD, 0xFE});
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, id);
    }
    // The log is not cleared between rounds, so it holds one start frame per status.
    const auto frames = kernel->commands(26);
    ASSERT_EQ(frames.size(), std::size(kMeasurementStatuses));
    // Low selector 0b101 in bits 0-2, high selector 0b10 in bits 4-5.
    EXPECT_EQ(frames[0].sent[40], 0x25);
    EXPECT_EQ(frames[0].version(), 2);
    EXPECT_EQ(frames[0].dataLength(), 28u);
    // A refusal is reported through the state alone, unlike an unknown peer-to-peer status, which
    // is also logged.
    EXPECT_TRUE(log.take('E').empty());
}

TEST_F(PcieCommandsTest, ReadDecodesEveryCounterAndMasterSlaveOnlyOnWb2AndJd1) {
    // The values differ from one another, so swapped fields show up. The 64-bit ones have bits set
    // in both halves, which reveals truncation.
    pcie->masterSlave = {0x1111, 0x2222, 0x3333, 0x4444};
    pcie->desValue = 0xA5A5;
    pcie->desCounter = 0x0102030405060708ull;
    pcie->credits = {10, 11, 12, 13, 14, 15};
    pcie->total0 = 0xF0000000000000F0ull;
    pcie->total1 = 77;
    struct Case {
        uint32_t arch;
        bool masterSlave;
    } cases[] = {{DEV_ARCH_WB2, true},
                 {DEV_ARCH_JD1, true},
                 {DEV_ARCH_WB1, false},
                 {DEV_ARCH_LORM, false},
                 {DEV_ARCH_UNKN, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arch);
        // Opening anew sets the chip family and clears the frame log, so exactly one read frame is
        // found below.
        auto acc = open(c.arch);
        const uint32_t id = acc->doStartPciePerfV2({1, 1}).value;
        const auto r = acc->doQueryPciePerfDataV2(QueryPciePerfDataParam{1, 1, id});
        ASSERT_EQ(r.state, QZMP_OK);
        const PcieBandWidthData &v = r.value;
        // The model supplies these counters for every chip family. On the others the accessor must
        // drop them and leave 0, not pass on the driver's numbers.
        EXPECT_EQ(v.masterSlave.state, c.masterSlave ? QZMP_OK : QZMP_NOT_SUPPORTED);
        const auto &ms = v.masterSlave.value;
        EXPECT_EQ(ms.counter0.value, c.masterSlave ? 0x1111u : 0u);
        EXPECT_EQ(ms.counter1.value, c.masterSlave ? 0x2222u : 0u);
        EXPECT_EQ(ms.counter2.value, c.masterSlave ? 0x3333u : 0u);
        EXPECT_EQ(ms.counter3.value, c.masterSlave ? 0x4444u : 0u);
        EXPECT_EQ(ms.counter3.state, c.masterSlave ? QZMP_OK : QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v.perfDes.state, QZMP_OK);
        EXPECT_EQ(v.perfDes.value.desValue.value, 0xA5A5u);
        EXPECT_EQ(v.perfDes.value.desCounter.value, 0x0102030405060708ull);
        EXPECT_EQ(v.fcCredit.state, QZMP_OK);
        EXPECT_EQ(v.fcCredit.value.credit0.value, 10u);
        EXPECT_EQ(v.fcCredit.value.credit5.value, 15u);
        EXPECT_EQ(v.fcCredit.value.credit5.state, QZMP_OK);
        EXPECT_EQ(v.total0.value, 0xF0000000000000F0ull);
        EXPECT_EQ(v.total1.value, 77u);
        EXPECT_EQ(v.total1.state, QZMP_OK);
        const auto f = only(27);
        // Selectors 1 and 1 pack as in the start frame: 1 in the low bits plus 1 shifted by 4
        // gives 0x11.
        EXPECT_EQ(f.sent[40], 0x11);
        EXPECT_EQ(f.data32(4), id);
        EXPECT_EQ(f.dataLength(), 112u);
    }
}

TEST_F(PcieCommandsTest, RefusedReadKeepsTheFieldsTheDriverLeft) {
    pcie->total0 = 5;
    pcie->masterSlave = {1, 2, 3, 4};
    // JD1 is one of the two families whose master-slave counters are decoded, which the check on
    // counter3 needs.
    auto acc = open(DEV_ARCH_JD1);
    const uint32_t id = acc->doStartPciePerfV2({}).value;
    for (const auto &c : kMeasurementStatuses) {
        SCOPED_TRACE(c.status);
        pcie->readStatus = c.status;
        const auto r = acc->doQueryPciePerfDataV2(QueryPciePerfDataParam{0, 0, id});
        // A measurement status is no transport failure: the reply is decoded in full and only the
        // overall state changes.
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value.total0.state, QZMP_OK);
        EXPECT_EQ(r.value.total0.value, 5u);
        EXPECT_EQ(r.value.masterSlave.value.counter3.value, 4u);
    }
    EXPECT_TRUE(log.take('E').empty());
}

TEST_F(PcieCommandsTest, StopSendsTheIdAndAnswersTheMeasurementStatus) {
    auto acc = open();
    for (const auto &c : kMeasurementStatuses) {
        SCOPED_TRACE(c.status);
        pcie->stopStatus = c.status;
        // Each round stops a measurement of its own, because stopping one twice is answered with
        // 3, which would hide the status under test.
        const uint32_t id = acc->doStartPciePerfV2({}).value;
        kernel->clearLog();
        const auto r = acc->doStopPciePerfV1(StopPciePerfParam{id});
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, 0);
        const auto f = only(28);
        EXPECT_EQ(f.data32(0), id);
        EXPECT_EQ(f.dataLength(), 24u);
    }
    // A measurement that is already stopped: the driver answers 3.
    const uint32_t id = acc->doStartPciePerfV2({}).value;
    // The loop left 200 here, so it is reset to let the first stop succeed and the second show the
    // driver's own answer.
    pcie->stopStatus = 0;
    EXPECT_EQ(acc->doStopPciePerfV1({id}).state, QZMP_OK);
    EXPECT_EQ(acc->doStopPciePerfV1({id}).state, QZMP_INVALID_ARGUMENT);
}

// ---- slot and replay counter --------------------------------------------------

TEST_F(PcieCommandsTest, SlotNameEndsAtItsZeroByteOrTheField) {
    struct Case {
        const char *what;
        uint32_t id;
        // The field is 56 bytes, and a name that fills it has no zero byte, so the reader must
        // stop at the field's end. The last case gives its length, 8, explicitly; otherwise the
        // string would end at the embedded zero byte.
        std::string name;
        QzmpReturn state;
        std::string text;
    } cases[] = {
        {"numbered and named", 5, "SLOT5", QZMP_OK, "SLOT5"},
        {"number 0 with a name", 0, "OCP", QZMP_OK, "OCP"},
        {"numbered without a name", 9, "", QZMP_OK, ""},
        {"number 0 without a name", 0, "", QZMP_NOT_FOUND, ""},
        {"name filling the field", 2, std::string(56, 'n'), QZMP_OK, std::string(56, 'n')},
        {"text behind the zero byte", 3, std::string("PE3\0junk", 8), QZMP_OK, "PE3"},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pcie->slotId = c.id;
        pcie->slotName = c.name;
        const auto r = acc->doQueryPcieSlotInfoV1();
        EXPECT_EQ(r.state, c.state);
        // Number 0 without a name means no slot, and then both fields stay unset. Either one alone
        // is enough for a known slot.
        const QzmpReturn fields = c.state == QZMP_OK ? QZMP_OK : QZMP_NOT_SUPPORTED;
        EXPECT_EQ(r.value.slotId.state, fields);
        EXPECT_EQ(r.value.slotName.state, fields);
        EXPECT_EQ(r.value.slotId.value, c.state == QZMP_OK ? c.id : 0u);
        EXPECT_EQ(r.value.slotName.value, c.text);
    }
    const auto frames = kernel->commands(31);
    ASSERT_EQ(frames.size(), std::size(cases));
    // Four bytes for the number and 56 for the name.
    EXPECT_EQ(frames[0].dataLength(), 60u);
    EXPECT_TRUE(log.take('E').empty());
}

TEST_F(PcieCommandsTest, ReplayCounterIsTheWholeWord) {
    // The high half is 0x80000001 and the low half 2, so losing either half, or swapping them,
    // changes the result.
    pcie->replayCounter = 0x8000000100000002ull;
    auto acc = open();
    const auto r = acc->doQueryPcieReplayCounterV1();
    EXPECT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value, 0x8000000100000002ull);
    EXPECT_EQ(only(35).dataLength(), 32u);
}

// ---- failed transport -----------------------------------------------------------

struct PcieFailureCase {
    uint16_t id;
    const char *message;
    // Makes the call, checks the fields particular to that reply and returns the state for the
    // shared check in the loop.
    std::function<QzmpReturn(linux_::MiscKernelAccessorV1 &)> run;
};

TEST_F(PcieCommandsTest, FailedAccessIsLoggedAndLeavesEveryFieldUnset) {
    const PcieFailureCase cases[] = {
        {6, "failed to query pci configuration, access error is ",
         [](auto &a) {
             const auto r = a.doQueryPciConfigDataV1();
             EXPECT_EQ(r.value.vendorId.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.maxWidth.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.vendorId.value, 0u);
             return r.state;
         }},
        {7, "failed to query p2p status, access error is ",
         [](auto &a) {
             const auto r = a.doQueryP2pStatusV1({1, 2, 0});
             EXPECT_EQ(r.value, P2P_CAP_STATUS_0);
             return r.state;
         }},
        {26, "failed to start pcie perf, access error is ",
         [](auto &a) {
             const auto r = a.doStartPciePerfV2({});
             // A failed transport gives 0, whereas a start refused by the driver keeps its id.
             EXPECT_EQ(r.value, 0u);
             return r.state;
         }},
        {27, "failed to query pcie perf data, access error is ",
         [](auto &a) {
             const auto r = a.doQueryPciePerfDataV2({0, 0, 7});
             EXPECT_EQ(r.value.masterSlave.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.total0.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.perfDes.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {28, "failed to stop pcie perf, access error is ", [](auto &a) { return a.doStopPciePerfV1({7}).state; }},
        {31, "failed to query pcie slot info, access error is ",
         [](auto &a) {
             const auto r = a.doQueryPcieSlotInfoV1();
             EXPECT_EQ(r.value.slotName.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {35, "failed to query pcie replay counter, access error is ",
         [](auto &a) {
             const auto r = a.doQueryPcieReplayCounterV1();
             EXPECT_EQ(r.value, 0u);
             return r.state;
         }},
    };
    struct Fault {
        const char *what;
        qzsim::Fault fault;
        QzmpReturn state;
    };
    // A successful ioctl is not enough: a status the driver never wrote must count as a failure
    // too.
    const Fault faults[] = {
        {"ioctl fails", qzsim::Fault{-1, EIO, std::nullopt, false}, QZMP_FAILURE},
        {"driver status 12", qzsim::Fault{0, 0, 12u, false}, QZMP_NOT_FOUND},
        {"driver leaves the status preset", qzsim::Fault{0, 0, std::nullopt, true}, QZMP_FAILURE},
    };
    auto acc = open(DEV_ARCH_WB2);
    for (const auto &c : cases) {
        for (const auto &f : faults) {
            SCOPED_TRACE(std::to_string(c.id) + ": " + f.what);
            // Queued under the command's id right before the call that is meant to meet it.
            kernel->gpu(0).nextCommandFaults[c.id].push_back(f.fault);
            log.clear();
            EXPECT_EQ(c.run(*acc), f.state);
            const auto lines = log.matching(c.message);
            ASSERT_EQ(lines.size(), 1u);
            // The message already ends in a blank and another is added, hence two before the
            // number. That number is the mapped QzmpReturn, not errno or the driver's status.
            const std::string tail = std::string(c.message) + " " + std::to_string(f.state) + " ";
            EXPECT_NE(lines[0].find(tail), std::string::npos) << lines[0];
        }
    }
}

}  // namespace
