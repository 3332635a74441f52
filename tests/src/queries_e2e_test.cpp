// A WB2 GPU whose driver speaks protocol 0 starts through the library and
// answers fan, utilisation, memory temperature, PCIe and link queries through
// the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "tests/support/log_capture.h"

namespace {

using qzsim::Bytes;
using qzsim::le::put16;
using qzsim::le::put32;
using qzsim::le::put64;

// The codes the simulated driver's answers are keyed by. The fixture's constructor answers the
// first two, which each test shares; the other five are each answered in the one test that queries
// them.
constexpr uint32_t kDescCode = 0x802A4DB2u;
constexpr uint32_t kConfigCode = 0x81084DA9u;
constexpr uint32_t kStatusV1Code = 0xC0584D05u;
constexpr uint32_t kSlotCode = 0x80404DAAu;
constexpr uint32_t kReplayCode = 0x80204DE0u;
constexpr uint32_t kLinkSpecCode = 0x800C4DC0u;
constexpr uint32_t kLinkStateCode = 0x80084DC2u;

// Brings up a simulated node with one GPU and gives it the answers that are the same for each
// test. A test adds its own answers to wb2 first and calls device() after that, so they are in
// place before the library starts.
class Protocol0Queries : public ::testing::Test {
protected:
    // Binding wb2 here already uses kernel, which works because kernel is declared first and has
    // its own initialiser.
    Protocol0Queries() : wb2(qzsim::protocol0(kernel->gpu(0))) {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:5e:00.0", .family = 3, .misc = {0}});
        node.install(kernel);

        wb2.listInterfaces({{2, 1}, {6, 0}, {8, 0}, {17, 1}, {19, 1}, {31, 0}, {35, 0}});
        wb2.answer(kConfigCode, {.fill = [](Bytes &rec) {
                       put16(rec, 0, QZ_PCI_VENDOR_ID);
                       put16(rec, 2, 0x0201);
                   }});
        // The bus address repeats the 5e:00.0 given to node.gpu above, so description and node
        // agree on which GPU this is. The ull suffix matters: 16 << 30 does not fit a 32-bit int,
        // while 16ull << 30 gives 17179869184 bytes.
        wb2.answer(kDescCode, {.fill = qzsim::descriptionV0({.node = 0,
                                                             .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0),
                                                             .cores = 48,
                                                             .memoryBytes = 16ull << 30,
                                                             .linkCapable = true})});
        // The efuse data the start-up asks for: all words zero.
        wb2.smc(8, 35, [](Bytes &p) { put32(p, 4, 1024); });
        // Bytes not set below stay zero. The last two values sit back to back: the 32-bit one
        // fills bytes 228 to 231 and the 16-bit one starts at 232.
        qzsim::Bytes block(616, 0);
        block[178] = 4;
        block[187] = 16;
        put32(block, 228, 6);
        put16(block, 232, 1600);
        wb2.boardCapBlock(block);
    }

    // Runs even when an ASSERT has ended the test early, and before the members are destroyed, so
    // the library shuts down while the simulated node still exists. A test that never got a
    // library skips it.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Meant to be called once per test, as TearDown shuts down only the library held last. ASSERT
    // macros cannot be used in a function that returns a value, so a failure here is recorded and
    // callers check the result for null.
    QzmlDevice *device() {
        EXPECT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &d), QZML_SUCCESS);
        return d;
    }

    // Must stay declared before wb2, since members are initialised in declaration order and wb2
    // refers to a GPU obtained from this object.
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::P0Driver &wb2;
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
    qztest::LogCapture log{qzsdk::LOG_DEBUG};
};

TEST_F(Protocol0Queries, FansFromTheController) {
    wb2.smc(67, 2, [](Bytes &p) {
        put32(p, 0, 0);
        put32(p, 4, 2);
    });
    wb2.smc(87, 4, [](Bytes &p) {
        put32(p, 0, 0);
        // A reading of 37 out of 255 is 14.5 per cent; the test expects 14, so the fraction is
        // dropped and not rounded up.
        put32(p, 8, 37);
        put32(p, 12, 255);
    });
    wb2.smc(81, 3, [](Bytes &p) {
        // Word 0 arrives holding the fan index and the answer depends on it: fan 1 gives 2400 + 1
        // = 2401. A query that sent the wrong index would return another speed.
        put32(p, 4, 2400 + qzsim::le::get32(p, 0));
        put32(p, 8, 0);
    });
    QzmlDevice *d = device();
    ASSERT_NE(d, nullptr);
    unsigned count = 0, speed = 0, rpm = 0;
    ASSERT_EQ(qzmlDeviceCountFan(d, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(qzmlDeviceGetFanSpeed(d, 1, &speed), QZML_SUCCESS);
    EXPECT_EQ(speed, 14u);
    ASSERT_EQ(qzmlDeviceGetFanRpm(d, 1, &rpm), QZML_SUCCESS);
    EXPECT_EQ(rpm, 2401u);
}

TEST_F(Protocol0Queries, UtilisationAndMemoryTemperature) {
    wb2.answer(kStatusV1Code, {.fill = [](Bytes &rec) {
                   put32(rec, 12, 1);
                   put32(rec, 68, 61);
               }});
    wb2.smc(23, 50, [](Bytes &p) {
        put32(p, 0, 0);
        // Groups are 16 bytes each and start at offset 8, so this is the first word of group 3, at
        // offset 56. The next line fills the last word of group 11, at offset 196. The expected
        // result is the higher value, 71; a scan that stopped short of the final word would miss
        // it.
        put32(p, 8 + 16 * 3, 64);
        put32(p, 8 + 16 * 11 + 12, 71);  // the last of the chip's twelve groups
    });
    QzmlDevice *d = device();
    ASSERT_NE(d, nullptr);
    QzmlGpu *gpu = nullptr;
    ASSERT_EQ(qzmlDeviceInitGpu(d, &gpu), QZML_SUCCESS);
    unsigned util = 0;
    ASSERT_EQ(qzmlGpuGetUtilization(gpu, &util), QZML_SUCCESS);
    EXPECT_EQ(util, 61u);
    QzmlMemory *mem = nullptr;
    ASSERT_EQ(qzmlDeviceInitMemory(d, &mem), QZML_SUCCESS);
    unsigned temperature = 0;
    ASSERT_EQ(qzmlMemoryGetTemperature(mem, &temperature), QZML_SUCCESS);
    EXPECT_EQ(temperature, 71u);
}

TEST_F(Protocol0Queries, PcieSlotAndReplayCounter) {
    wb2.answer(kSlotCode, {.fill = [](Bytes &rec) {
                   put32(rec, 0, 7);
                   // Only the six characters are copied, without a terminating null, so the string
                   // compare below also needs a zero after them.
                   std::memcpy(rec.data() + 16, "PCIE-7", 6);
               }});
    wb2.answer(kReplayCode, {.fill = [](Bytes &rec) { put64(rec, 0, 12345); }});
    QzmlDevice *d = device();
    ASSERT_NE(d, nullptr);
    QzmlPciSlotInfo slot{};
    ASSERT_EQ(qzmlDeviceGetPcieSlotInfo(d, &slot), QZML_SUCCESS);
    EXPECT_EQ(slot.slotId, 7u);
    EXPECT_STREQ(slot.slotName, "PCIE-7");
    unsigned long long replays = 0;
    ASSERT_EQ(qzmlDeviceGetPcieReplayCounter(d, &replays), QZML_SUCCESS);
    EXPECT_EQ(replays, 12345u);
}

TEST_F(Protocol0Queries, LinkVersionAndState) {
    wb2.answer(kLinkSpecCode, {.fill = [](Bytes &rec) {
                   put32(rec, 0, 2);
                   put32(rec, 4, 300);
                   put32(rec, 8, 4);
               }});
    // The record carries the link number in on word 0 and the state out on word 4. Only link 1
    // reads as 1, so the check below fails if the query asks about another link.
    wb2.answer(kLinkStateCode, {.fill = [](Bytes &rec) { put32(rec, 4, qzsim::le::get32(rec, 0) == 1 ? 1 : 0); }});
    QzmlDevice *d = device();
    ASSERT_NE(d, nullptr);
    QzmlQzLinkSpec spec{};
    ASSERT_EQ(qzmlDeviceGetQzLinkSpec(d, &spec), QZML_SUCCESS);
    EXPECT_EQ(spec.version, 2u);
    EXPECT_EQ(spec.bandWidth, 300u);
    EXPECT_EQ(spec.linkNum, 4u);
    QzmlQzLinkState state{};
    ASSERT_EQ(qzmlDeviceGetQzLinkState(d, 1, &state), QZML_SUCCESS);
    EXPECT_EQ(static_cast<int>(state), 1);
}

}  // namespace
