// A LORM and a WB1 GPU whose drivers speak protocol 0 start through the
// library's enumerator and device manager and answer through the C interface:
// identity from the description and the efuse, firmware versions, the
// information ROM and the board's memory, GPU and display facts.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/device_uuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/p0/p0_node.h"
#include "tests/support/log_capture.h"

namespace {

using qzsim::le::put16;
using qzsim::le::put32;

// Efuse words with values placed at given bits.
struct Fuses {
    // Number of the bit that is bit 0 of words[0], so that put() takes absolute efuse bit numbers.
    uint32_t start;
    std::vector<uint32_t> words;
    Fuses(uint32_t s, size_t n) : start(s), words(n, 0) {}
    // Sets the low `width` bits of `value` upward from `bit`. It only ORs, so a second put on the
    // same bits merges with the first, and the field must lie inside the words given to the
    // constructor. With start 2048, bit 2517 is offset 469, which is word 14, bit 21.
    Fuses &put(uint32_t bit, uint32_t width, uint64_t value) {
        // Going bit by bit lets a field cross a word boundary: the 42 bits at 2272 fill word 7 of
        // wb1Fuses() and the low 10 bits of word 8.
        for (uint32_t i = 0; i < width; ++i)
            if (value >> i & 1) words[(bit + i - start) / 32] |= 1u << ((bit + i - start) % 32);
        return *this;
    }
};

// The chip codes of the WB1 GPU: the UUID is the one the protocol-1 start-up
// derives from the same codes.
const char kWb1Uuid[] = "c92a4565-68e0-7937-b7f8-f35eaa4870e1";

// The 32 words span bits 2048 to 3071. The first three fields share word 14; the other four lie
// end to end from bit 2272 to 2335.
Fuses wb1Fuses() {
    Fuses f(2048, 32);
    f.put(2517, 11, 0x1B).put(2512, 1, 1).put(2504, 8, 0x40);
    f.put(2331, 5, 0x1F).put(2326, 5, 0x01).put(2314, 12, 0xABC).put(2272, 42, 0x123456789AULL);
    return f;
}

// The LORM codes: C = 1, B = 2, A = 4 << 5 | 3; their key is
// A << 22 | B << 10 | C rotated by 32 bits.
Fuses lormFuses() {
    // C, B and the two halves of A lie end to end from bit 256 (42, 12, 5 and 5 bits). The fields
    // at 348 and 340 do not enter the key of lormUuid().
    Fuses f(0, 14);
    f.put(256, 42, 1).put(298, 12, 2).put(310, 5, 3).put(315, 5, 4).put(348, 3, 7).put(340, 1, 1);
    return f;
}
std::string lormUuid() {
    // Rotating by 32 lifts the low 32 bits of the 42-bit C to the top half and drops its upper 10
    // bits, zero here, to the bottom. The key is 0x120C00800.
    const uint64_t key = (uint64_t{0x83} << 22) | (uint64_t{2} << 10) | (uint64_t{1} << 32);
    // The hash runs over 64 characters '0' and '1', highest bit first, not over the eight bytes of
    // the key.
    return qzmp::sha1Uuid(std::bitset<64>(key).to_string());
}

// Answers the version command with three 12-byte entries: a name of at most 8 bytes, then the
// version at byte 8. A version is decimal, major * 10000 + minor * 100 + patch, so 10203 reads as
// 1.2.3.
void firmware(qzsim::P0Driver &p0, uint32_t bios, uint32_t rtos) {
    p0.smc(11, 21, [bios, rtos](qzsim::Bytes &p) {
        const std::pair<const char *, uint32_t> parts[] = {{"rtos", rtos}, {"vbios", 1}, {"qz-bios", bios}};
        for (size_t e = 0; e < 3; ++e) {
            std::memcpy(p.data() + 12 * e, parts[e].first, std::strlen(parts[e].first));
            put32(p, 12 * e + 8, parts[e].second);
        }
    });
}

// The PCI configuration space: vendor and device id.
void configSpace(qzsim::P0Driver &p0, uint16_t deviceId) {
    // Vendor in the low half and device in the high half of the first little-endian word, the
    // order in which NamesFromThePciDeviceId expects pciDeviceId.
    p0.answer(qzsim::kP0ConfigCode, {.fill = [deviceId](qzsim::Bytes &rec) {
                  put16(rec, 0, QZ_PCI_VENDOR_ID);
                  put16(rec, 2, deviceId);
              }});
}

// The serial starts at byte 0 and the vendor at byte 64, so a serial longer than 64 bytes would be
// partly overwritten. Neither is copied with a terminator.
void infoRom(qzsim::P0Driver &p0, const std::string &serial, const std::string &vendor) {
    p0.answer(qzsim::kP0RomCode, {.fill = [serial, vendor](qzsim::Bytes &rec) {
                  std::memcpy(rec.data(), serial.data(), serial.size());
                  std::memcpy(rec.data() + 64, vendor.data(), vendor.size());
              }});
}

class Protocol0Start : public ::testing::Test {
protected:
    Protocol0Start() : lorm(qzsim::protocol0(kernel->gpu(0))), wb1(qzsim::protocol0(kernel->gpu(1))) {
        node.disableVpu("1\n");
        // The misc number ties the PCI address to the simulated driver: misc 0 is kernel->gpu(0),
        // hence `lorm`, and misc 1 is `wb1`. The descriptions below must repeat the same node
        // number and address.
        node.gpu({.addr = "0000:3b:00.0", .family = 1, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 2, .misc = {1}});
        node.install(kernel);

        lorm.listInterfaces({{6, 0}, {8, 0}, {32, 0}});
        configSpace(lorm, 0x0101);
        lorm.answer(qzsim::kP0DescCode,
                    {.fill = qzsim::descriptionV0(
                         {.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .cores = 16, .memoryBytes = 4ull << 30})});
        // The space in front and the newline behind are deliberate: FirmwareAndInformationRom
        // expects the serial without them.
        infoRom(lorm, " SN-LORM-0\n", "Vendor L");
        const Fuses lf = lormFuses();
        // The LORM reply is fuse words from byte 0 on, 14 in all, with no header before them.
        lorm.smc(8, 14, [lf](qzsim::Bytes &p) {
            for (size_t i = 0; i < lf.words.size(); ++i) put32(p, 4 * i, lf.words[i]);
        });
        firmware(lorm, 10203, 40000);
        // The controller's device information: two memories of 4 GiB at type
        // 37, GPU clock 800 MHz with 4 units, one display interface.
        lorm.smc(125, 26, [](qzsim::Bytes &p) {
            // The count of 2 gives the bus width of 2 * 64 bits that BoardFactsOfBothSources
            // expects; the type in byte 41 leads to its 3733 MT/s.
            p[38] = 2;
            p[41] = 37;
            p[42] = 4;
            p[48] = 1;
            p[49] = 2;
            p[51] = 4;
            // A 16-bit field, since 800 does not fit in one byte.
            put16(p, 52, 800);
            p[64] = 3;
            put16(p, 78, 1920);
            put16(p, 80, 1080);
            put16(p, 82, 1485);
        });

        wb1.listInterfaces({{6, 0}, {8, 0}, {32, 0}});
        configSpace(wb1, 0x0201);
        wb1.answer(qzsim::kP0DescCode, {.fill = qzsim::descriptionV0({.node = 1,
                                                                      .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0),
                                                                      .cores = 48,
                                                                      .memoryBytes = 16ull << 30,
                                                                      .mpcCapable = true})});
        infoRom(wb1, "SN-WB1-1", "Vendor W");
        const Fuses wf = wb1Fuses();
        // The WB1 payload is 35 words: a header of three, then the 32 fuse words from byte 12.
        // Word 0 is left as it is; the first test looks for the start bit 2048 there.
        wb1.smc(8, 35, [wf](qzsim::Bytes &p) {
            // The length in bits of the fuse data that follows, 32 words * 32 bits.
            put32(p, 4, 1024);
            for (size_t i = 0; i < wf.words.size(); ++i) put32(p, 12 + 4 * i, wf.words[i]);
        });
        firmware(wb1, 31415, 40000);
        // The capability block: four memories of 16 GiB, 6 units at 1600 MHz.
        qzsim::Bytes block(616, 0);
        // Four memories here become the bus width of 4 * 32 bits in BoardFactsOfBothSources.
        block[178] = 4;
        block[187] = 16;
        put32(block, 228, 6);
        put16(block, 232, 1600);
        wb1.boardCapBlock(block);
    }

    // Runs after a failed assertion too, so the library may still be null. The simulated node and
    // kernel are members and outlive this shutdown.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Uses EXPECT because an ASSERT cannot return from a function with a result; callers therefore
    // check the handles themselves before use.
    QzmlDevice *byIndex(unsigned index) {
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, index, &d), QZML_SUCCESS);
        return d;
    }

    // Must stay ahead of `lorm` and `wb1`: members are built in declaration order, and both
    // references are taken from this kernel.
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::P0Driver &lorm;
    qzsim::P0Driver &wb1;
    qzsim::Node node;
    QzmlLibrary *library = nullptr;
    qztest::LogCapture log{qzsdk::LOG_DEBUG};
};

TEST_F(Protocol0Start, BothGpusStartWithTheirIdentity) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    unsigned count = 0;
    ASSERT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 2u);
    QzmlDevice *l = byIndex(0), *w = byIndex(1);
    ASSERT_TRUE(l && w);

    char text[96];
    ASSERT_EQ(qzmlDeviceGetUUID(l, text, sizeof text), QZML_SUCCESS);
    EXPECT_EQ(std::string(text), lormUuid());
    ASSERT_EQ(qzmlDeviceGetUUID(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kWb1Uuid);

    QzmlDevice *found = nullptr;
    // The lookups must give the very handle that the index gave. The expected handle changes from
    // call to call (w, l, w), so a call that left `found` untouched would fail.
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(library, kWb1Uuid, &found), QZML_SUCCESS);
    EXPECT_EQ(found, w);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:3b:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, l);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(library, "0000:5e:00.0", &found), QZML_SUCCESS);
    EXPECT_EQ(found, w);

    ASSERT_EQ(qzmlDeviceGetGpuPath(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/qzgpu.1");
    ASSERT_EQ(qzmlDeviceGetPrimaryPath(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/dri/card1");
    // DRM render nodes are numbered from 128, so the first GPU has renderD128.
    ASSERT_EQ(qzmlDeviceGetRenderPath(l, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "/dev/dri/renderD128");

    // Each efuse command went through the mailbox with its own payload length.
    ASSERT_FALSE(lorm.smcLog().empty());
    // The logs hold other commands as well, so the loops look for one matching entry instead of a
    // fixed position.
    bool lormEfuse = false, wb1Efuse = false;
    for (const auto &s : lorm.smcLog()) lormEfuse |= s.id == 8 && s.words == 14;
    for (const auto &s : wb1.smcLog()) wb1Efuse |= s.id == 8 && s.words == 35 && qzsim::le::get32(s.payload, 0) == 2048;
    EXPECT_TRUE(lormEfuse);
    EXPECT_TRUE(wb1Efuse);
}

// The name comes from the model table by the PCI device id.
TEST_F(Protocol0Start, NamesFromThePciDeviceId) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *l = byIndex(0), *w = byIndex(1);
    ASSERT_TRUE(l && w);
    char text[96];
    ASSERT_EQ(qzmlDeviceGetName(l, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZV L100");
    ASSERT_EQ(qzmlDeviceGetName(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "QZV W10");
    QzmlPciInfo pci{};
    ASSERT_EQ(qzmlDeviceGetPciInfo(w, &pci), QZML_SUCCESS);
    EXPECT_EQ(pci.bus, 0x5eu);
    EXPECT_EQ(pci.pciDeviceId, (0x0201u << 16) | QZ_PCI_VENDOR_ID);
}

TEST_F(Protocol0Start, FirmwareAndInformationRom) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *l = byIndex(0), *w = byIndex(1);
    ASSERT_TRUE(l && w);
    char text[96];
    ASSERT_EQ(qzmlDeviceGetQzBiosVersion(l, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "1.2.3");
    // The VBIOS version comes from the "qz-bios" entry, 31415 for this GPU; the entry named
    // "vbios" holds 1 and is not what is reported.
    ASSERT_EQ(qzmlDeviceGetVbiosVersion(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "3.14.15");
    ASSERT_EQ(qzmlDeviceGetQzRtosVersion(w, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, "4.0.0");
    ASSERT_EQ(qzmlDeviceGetSerialNumber(l, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-LORM-0");
    ASSERT_EQ(qzmlDeviceGetSerialNumber(w, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "SN-WB1-1");

    QzmlMemory *mem = nullptr;
    ASSERT_EQ(qzmlDeviceInitMemory(w, &mem), QZML_SUCCESS);
    ASSERT_EQ(qzmlMemoryGetVendor(mem, sizeof text, text), QZML_SUCCESS);
    EXPECT_STREQ(text, "Vendor W");
}

// The LORM facts come from the controller's device information and the WB1 facts from the
// capability block, so both paths are checked through the same calls.
TEST_F(Protocol0Start, BoardFactsOfBothSources) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *l = byIndex(0), *w = byIndex(1);
    ASSERT_TRUE(l && w);

    QzmlMemory *lm = nullptr, *wm = nullptr;
    ASSERT_EQ(qzmlDeviceInitMemory(l, &lm), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitMemory(w, &wm), QZML_SUCCESS);
    unsigned width = 0;
    ASSERT_EQ(qzmlMemoryGetBusWidth(lm, &width), QZML_SUCCESS);
    // A LORM memory counts 64 bits and a WB1 memory 32, so both boards reach 128 from different
    // counts.
    EXPECT_EQ(width, 2u * 64u);
    ASSERT_EQ(qzmlMemoryGetBusWidth(wm, &width), QZML_SUCCESS);
    EXPECT_EQ(width, 4u * 32u);
    // DDR type 37 (3733 MT/s): the clock is half of it, the data rate comes back whole.
    unsigned speed = 0;
    // 3733 is odd: halving it to a whole 1866 and doubling again would give 3732, which this check
    // catches.
    ASSERT_EQ(qzmlMemoryGetSpeed(lm, &speed), QZML_SUCCESS);
    EXPECT_EQ(speed, 3733u);
    unsigned long long total = 0;
    // The total is the memoryBytes of the description. The block's four memories of 16 GiB would
    // make 64 GiB.
    ASSERT_EQ(qzmlMemoryGetTotal(wm, &total), QZML_SUCCESS);
    EXPECT_EQ(total, 16ull << 30);

    QzmlGpu *lg = nullptr, *wg = nullptr;
    ASSERT_EQ(qzmlDeviceInitGpu(l, &lg), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitGpu(w, &wg), QZML_SUCCESS);
    unsigned clock = 0;
    ASSERT_EQ(qzmlGpuGetMaxClock(lg, &clock), QZML_SUCCESS);
    EXPECT_EQ(clock, 800u);
    ASSERT_EQ(qzmlGpuGetMaxClock(wg, &clock), QZML_SUCCESS);
    EXPECT_EQ(clock, 1600u);

    unsigned n = 0;
    ASSERT_EQ(qzmlDeviceCountDisplayInterface(l, &n), QZML_SUCCESS);
    ASSERT_EQ(n, 1u);
    QzmlDispIntfSpec spec{};
    ASSERT_EQ(qzmlDeviceGetDisplayInterfaceSpec(l, 0, &spec), QZML_SUCCESS);
    EXPECT_EQ(spec.type, 2u);
    EXPECT_EQ(spec.width, 1920u);
    EXPECT_EQ(spec.height, 1080u);

    // Every capability-block read gave its shared buffer back.
    EXPECT_FALSE(wb1.buffers().empty());
    // The check before this one keeps it from passing merely because no buffer was ever used.
    EXPECT_TRUE(wb1.allReleased());
}

}  // namespace
