// The protocol-1 commands that describe the device, over simulated misc nodes
// whose handlers lay out the reply bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace aptest {
namespace {

using namespace qzmp;
using namespace qzmp::linux_;
namespace le = qzsim::le;

// A description reply as the driver lays it out.
struct DescReply {
    // An ion number of 65535 means that there is no ion node. The other numbers differ from each
    // other, so a path built from the wrong field is noticed.
    uint16_t node = 3, cores = 16, card = 1, render = 129, instance = 5, ion = 65535;
    // The bus is in bits 16 to 23 of the address: 0x3b0000 reads as 0000:3b:00.0.
    uint64_t memory = 8ull << 30, sbdf = 0x00003b0000ull;
    uint32_t role = 0, mpc = 1, link = 0;
    uint8_t uuid[16] = {0x1b, 0x2c, 0x3d, 0x4e, 0, 0, 0x40, 0, 0x80, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

    qzsim::Handler handler() const {
        // The reply is captured by value, so the handler outlives the temporary DescReply{} it is
        // often made from.
        return [r = *this](qzsim::Bytes &d) {
            le::put16(d, 0, r.node);
            le::put16(d, 2, r.cores);
            le::put64(d, 4, r.memory);
            le::put32(d, 12, 0xFFFFFFFFu);
            le::put32(d, 16, r.role);
            le::put32(d, 20, r.mpc);
            le::put32(d, 24, r.link);
            le::put16(d, 28, r.card);
            le::put16(d, 30, r.render);
            le::put16(d, 32, r.instance);
            // This eight-byte field starts at offset 34, right behind a 16-bit one, so the layout
            // is packed and must be written by byte offset, not through an aligned struct.
            le::put64(d, 34, r.sbdf);
            le::put16(d, 42, r.ion);
            // The last field, ending at 44 + 16 = 60, the data length expected of version 2.
            std::memcpy(d.data() + 44, r.uuid, 16);
            return 0u;
        };
    }
};

// Runs the whole provider, from init to the typed call, against a simulated kernel installed in an
// otherwise empty node. Tests register offers and handlers on the GPU first and open the provider
// afterwards.
class Proto1Desc : public ::testing::Test {
protected:
    Proto1Desc() : node(qzsim::Node::Empty, false) {
        node.view()->mapRoot("/proc/1");
        node.dir("/proc/1");
        node.install(kernel);
    }
    qzsim::MiscGpu &gpu() { return kernel->gpu(0); }
    // Runs init, then postInit, then sets the chip family. The offers have to be in place before
    // this; a handler can still be replaced later, as the blank serial case does.
    std::shared_ptr<MiscMkisProvider> open(uint32_t arch = DEV_ARCH_WB2) {
        auto p = std::make_shared<MiscMkisProvider>("qzgpu.0");
        EXPECT_EQ(p->init().state, MKIS_OK);
        EXPECT_EQ(p->postInit().state, MKIS_OK);
        setMiscProviderDevArch(p, arch);
        return p;
    }
    template <MiscMkisIntfName Id, typename... A>
    auto call(MiscMkisProvider &p, A &&...a) {
        // The handle stays in a local while its callable runs. A failed lookup is reported without
        // stopping the test, since this helper returns a value.
        auto h = p.getIntf<Id>();
        EXPECT_EQ(h.state, MKIS_OK);
        return h.value.callable()(std::forward<A>(a)...);
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    qztest::DebugLogCapture log;
};

TEST_F(Proto1Desc, DescriptionVersionTwo) {
    // Versions 1 to 2 are offered but only 2 has a handler; the frame check at the end confirms
    // that the higher one is used.
    gpu().offer(8, 1, 2).handle(8, 2, DescReply{}.handler());
    auto p = open();
    auto d = call<QueryDevDesc>(*p);
    ASSERT_EQ(d.state, QZMP_OK);
    EXPECT_EQ(d.value.uuid, "1b2c3d4e-0000-4000-8000-00aabbccddee");
    EXPECT_EQ(d.value.sbdf, "0000:3b:00.0");
    // The reply carries instance 5, which is ignored for this role.
    EXPECT_EQ(d.value.mpcInstanceId, 0u);  // role 0
    EXPECT_TRUE(d.value.mpcCapable.value);
    EXPECT_EQ(d.value.linkCapable.state, QZMP_OK);
    EXPECT_FALSE(d.value.linkCapable.value);
    EXPECT_EQ(d.value.coreCount.value, 16u);
    EXPECT_EQ(d.value.memorySize.value, 8ull << 30);
    EXPECT_EQ(d.value.gpuPath.value, "/dev/qzgpu.3");
    EXPECT_EQ(d.value.primaryPath.value, "/dev/dri/card1");
    EXPECT_EQ(d.value.renderPath.value, "/dev/dri/renderD129");
    // The default ion number 65535 must not turn into a path.
    EXPECT_EQ(d.value.ionPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(d.value.adapterName.state, QZMP_NOT_SUPPORTED);
    const auto sent = kernel->commands(8);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dataLength(), 60u);
    EXPECT_EQ(sent[0].version(), 2u);
}

TEST_F(Proto1Desc, DescriptionRolesAndVersionOne) {
    struct Case {
        uint32_t role;
        uint16_t ion;
        bool paths;
        uint32_t instance;
        const char *ionPath;
    };
    // Roles 1 and 3 have no card or render paths although the reply still holds their numbers.
    // Only role 2 keeps instance 5. Ion number 0 is a valid node.
    const Case cases[] = {
        {0, 0, true, 0, "/dev/ion0"},
        {1, 65535, false, 0, ""},
        {2, 7, true, 5, "/dev/ion7"},
        {3, 65535, false, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        DescReply r;
        r.role = c.role;
        r.ion = c.ion;
        auto &g = kernel->gpu(0);
        // The simulated GPU lives through all cases, so the previous offer and its handler are
        // removed first. Offering only version 1 then forces that version.
        g.entries.clear();
        g.offer(8, 1, 1).handle(8, 1, r.handler());
        auto p = open();
        auto d = call<QueryDevDesc>(*p);
        ASSERT_EQ(d.state, QZMP_OK);
        EXPECT_EQ(d.value.uuid, "");  // version 1 carries none
        EXPECT_EQ(d.value.mpcInstanceId, c.instance);
        EXPECT_EQ(d.value.renderPath.state, c.paths ? QZMP_OK : QZMP_NOT_SUPPORTED);
        EXPECT_EQ(d.value.primaryPath.value, c.paths ? "/dev/dri/card1" : "");
        EXPECT_EQ(d.value.ionPath.value, c.ionPath);
    }
}

// Every node path carries its node's number in decimal, from one digit to the
// widest number the reply holds.
TEST_F(Proto1Desc, NodePathsCarryTheirNumbersInDecimal) {
    struct Case {
        uint16_t number;
        const char *text;
    };
    // Stops at 65534 because 65535 would mean no ion node.
    const Case cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {4096, "4096"}, {65534, "65534"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        DescReply r;
        r.node = r.card = r.render = r.ion = c.number;
        auto &g = kernel->gpu(0);
        g.entries.clear();
        g.offer(8, 1, 2).handle(8, 2, r.handler());
        auto p = open();
        auto d = call<QueryDevDesc>(*p);
        ASSERT_EQ(d.state, QZMP_OK);
        const std::string n = c.text;
        EXPECT_EQ(d.value.gpuPath.value, "/dev/qzgpu." + n);
        EXPECT_EQ(d.value.primaryPath.value, "/dev/dri/card" + n);
        EXPECT_EQ(d.value.renderPath.value, "/dev/dri/renderD" + n);
        EXPECT_EQ(d.value.ionPath.value, "/dev/ion" + n);
    }
}

TEST_F(Proto1Desc, InfoRomFirmwareAndName) {
    gpu().offer(32, 1, 1).handle(32, 1, [](qzsim::Bytes &d) {
        // Two blanks, four characters and one blank make the 7 bytes; the blanks on both sides are
        // trimmed to give A1B2.
        std::memcpy(d.data(), "  A1B2 ", 7);
        d[64] = 0;  // no memory vendor
        return 0u;
    });
    gpu().offer(52, 1, 1).handle(52, 1, [](qzsim::Bytes &d) {
        // Entry 1 is 0 and the others are 20001 plus their index, so each name can be traced to
        // its position: rtos is entry 0 and qz-bios entry 5, 20006.
        for (uint32_t i = 0; i < 6; ++i) le::put32(d, 4 * i, i == 1 ? 0 : 20001 + i);
        return 0u;
    });
    gpu().offer(71, 0, 0).handle(71, 0, [](qzsim::Bytes &d) {
        // Fills all 64 bytes without a zero byte, so the name must be bounded by the field's
        // length.
        std::memset(d.data(), 'n', 64);
        return 0u;
    });
    auto p = open();
    auto rom = call<QueryInfoRom>(*p);
    ASSERT_EQ(rom.state, QZMP_OK);
    EXPECT_EQ(rom.value.serialNumber.value, "A1B2");
    EXPECT_EQ(rom.value.memoryVendor.state, QZMP_NOT_SUPPORTED);

    auto fw = call<QuerySmcFwVersion>(*p);
    ASSERT_EQ(fw.state, QZMP_OK);
    // A version of 0 keeps its key and is marked unsupported; it is not dropped from the map.
    ASSERT_EQ(fw.value.size(), 6u);
    EXPECT_EQ(fw.value.at("rtos").value, 20001u);
    EXPECT_EQ(fw.value.at("vbios").state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(fw.value.at("qz-bios").value, 20006u);

    auto name = call<QueryDevName>(*p);
    EXPECT_EQ(name.state, QZMP_OK);
    EXPECT_EQ(name.value, std::string(64, 'n'));

    // A serial of one blank is an empty text, still known.
    gpu().handle(32, 1, [](qzsim::Bytes &d) {
        d[0] = ' ';
        return 0u;
    });
    auto blank = call<QueryInfoRom>(*p);
    EXPECT_EQ(blank.value.serialNumber.state, QZMP_OK);
    EXPECT_EQ(blank.value.serialNumber.value, "");
}

TEST_F(Proto1Desc, EfuseWindowPerChipFamily) {
    gpu().offer(62, 1, 1).handle(62, 1, [](qzsim::Bytes &d) {
        // The handler leaves the first word alone, so the reply is the same for both families and
        // the different start bit comes from the accessor. 1024 bits are 32 words of 32 bits.
        le::put32(d, 4, 1024);
        for (uint32_t i = 0; i < 32; ++i) le::put32(d, 24 + 4 * i, 0x100 + i);
        return 0u;
    });
    for (uint32_t arch : {uint32_t(DEV_ARCH_LORM), uint32_t(DEV_ARCH_WB2)}) {
        SCOPED_TRACE(arch);
        kernel->clearLog();
        auto p = open(arch);
        auto e = call<QueryEfuseData>(*p, QueryEfuseDataParam{2048, 1024});
        ASSERT_EQ(e.state, QZMP_OK);
        EXPECT_EQ(e.value.startBit, arch == DEV_ARCH_LORM ? 0u : 2048u);
        EXPECT_EQ(e.value.bitCount, 1024u);
        ASSERT_EQ(e.value.words.size(), 32u);
        EXPECT_EQ(e.value.words[31], 0x11Fu);
        const auto sent = kernel->commands(62);
        ASSERT_EQ(sent.size(), 1u);
        // LORM reports start bit 0, yet the request still carries the 2048 the caller asked for.
        EXPECT_EQ(sent[0].data32(0), 2048u);
        EXPECT_EQ(sent[0].data32(4), 1024u);
    }
}

TEST_F(Proto1Desc, DisplayOutputs) {
    gpu().offer(61, 1, 1).handle(61, 1, [](qzsim::Bytes &d) {
        // Claims ten entries, more than are accepted, to show that the count in the reply is not
        // followed blindly.
        le::put16(d, 0, 10);
        for (uint32_t i = 0; i < 10; ++i) {
            const size_t e = 10 + 18 * i;
            // Ten entries need 10 + 180 = 190 bytes; stopping here keeps the writes inside a
            // shorter buffer.
            if (e + 18 > d.size()) break;
            le::put32(d, e, i == 1 ? 0 : 3);
            le::put16(d, e + 4, 1920 + i);
            le::put16(d, e + 6, 1080);
            le::put16(d, e + 8, 5940);
        }
        return 0u;
    });
    auto p = open();
    auto list = call<QueryDisplayInterfaceSpec>(*p);
    ASSERT_EQ(list.state, QZMP_OK);
    ASSERT_EQ(list.value.size(), 7u);  // eight looked at, one without output
    // The type is reported one lower than the driver's 3. Type 0 means no output, and that entry
    // is skipped.
    EXPECT_EQ(list.value[0].type.value, 2u);
    // With entry 1 skipped, the second result is the driver's entry 2, so its width is 1920 + 2.
    EXPECT_EQ(list.value[1].hActive.value, 1922u);
    EXPECT_EQ(list.value[6].maxPixelClock.value, 5940u);
}

TEST_F(Proto1Desc, ResetsAndFailures) {
    gpu().offer(50, 1, 1).handle(50, 1, [](qzsim::Bytes &) { return 0u; });
    gpu().offer(43, 1, 1).handle(43, 1, [](qzsim::Bytes &) { return 0u; });
    // Driver status 4 becomes QZMP_NOT_SUPPORTED, whose number 6 is what the log line at the end
    // shows. In a measurement reply, 4 has another meaning.
    gpu().offer(8, 2, 2).handle(8, 2, [](qzsim::Bytes &) { return 4u; });
    auto p = open();
    auto reset = call<ResetDevice>(*p);
    EXPECT_EQ(reset.state, QZMP_OK);
    EXPECT_EQ(reset.value, 0);
    EXPECT_EQ(kernel->commands(50).at(0).dataLength(), 16u);
    EXPECT_EQ(call<ResetDeviceEventMsgs>(*p).state, QZMP_OK);

    auto d = call<QueryDevDesc>(*p);
    EXPECT_EQ(d.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(d.value.gpuPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("failed to query device description, access error is  6 "), 1u);
}

}  // namespace
}  // namespace aptest
