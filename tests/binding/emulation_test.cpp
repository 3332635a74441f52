// Emulation mode: the marker test, the PCI scan, the derived identifiers and
// the typed operations' emulated answers.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include "binding/qzml/fake.h"
#include "binding/qzml/lib.h"
#include "binding/qzml/pci.h"
#include "binding/qzml/utils.h"
#include "tests/binding/fixture.h"

namespace bindtest {
namespace {

namespace q = qzbind::qzml;
namespace d = qzbind::qzml::detail;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lays out a small file tree with PCI functions, a host name and the emulation marker, and checks
// that the binding answers from it without calling the library; an empty fake->calls is the proof.
// The Emulation tests write the files first and call restart() after, because the marker is tested
// once and its answer kept. The EmulationIds tests need no tree and call the functions that derive
// UUIDs, serial numbers and varied readings directly. The vendor number here is the low 16 bits of
// the constant, which is the form the vendor file holds.
constexpr unsigned kVendor = QZ_PCI_VENDOR_ID & 0xFFFF;

// Pads to at least four digits. The longest result, 0x with eight digits and the zero, takes 11
// bytes and fits the buffer.
std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", v);
  return buf;
}

class Emulation : public BindingTest {
 protected:
  // Writes the three files a scan reads for one function, each ending in a newline that the reader
  // has to strip.
  void function(const std::string& address, unsigned vendor, unsigned cls, unsigned device = 0x0400) {
    const std::string dir = "/sys/bus/pci/devices/" + address;
    root.writeFile(dir + "/vendor", hex(vendor) + "\n");
    char c[16];
    std::snprintf(c, sizeof c, "0x%06x\n", cls);
    root.writeFile(dir + "/class", c);
    root.writeFile(dir + "/device", hex(device) + "\n");
  }
  // A node of three GPUs, an audio function, another maker's display and a
  // function without a class, under host name node1; emulation on.
  void node() {
    function("0000:00:02.0", 0x8086, 0x030000);
    function("0000:3a:00.0", kVendor, 0x030200);
    function("0000:3a:00.1", kVendor, 0x040100);
    function("0000:5e:00.0", kVendor, 0x030000);
    // Without its class file the function cannot be read. It would otherwise count as a fourth
    // GPU, so the scan has to pass over it.
    root.remove("/sys/bus/pci/devices/0000:5e:00.0/class");
    function("0000:b1:00.0", kVendor, 0x030000);
    function("0000:c4:00.0", kVendor, 0x030000);
    root.writeFile("/host/etc/hostname", "node1\n");
    // The marker may be empty; that it exists is enough.
    root.writeFile("/host/etc/qzparams_ext", "");
    // Comes last, once all files are in place, so that the new state finds the marker.
    restart();
  }
  q::Device gpu(uint32_t index) {
    auto got = q::DeviceGetHandleByIndex(index);
    EXPECT_FALSE(got.err) << got.err.text();
    return got.value;
  }
};

TEST_F(Emulation, TheMarkerIsTestedOnceAndAnyAnswerButMissingMeansOn) {
  // This first call settles the answer, which is why the marker written next changes nothing until
  // restart().
  EXPECT_FALSE(d::emulationOn());
  root.writeFile("/host/etc/qzparams_ext", "");
  EXPECT_FALSE(d::emulationOn());  // decided at the first test

  root.remove("/host/etc/qzparams_ext");
  root.mkdirs("/host/etc/qzparams_ext");
  restart();
  EXPECT_TRUE(d::emulationOn());

  // Behind a file in place of a directory: not "missing", so on.
  root.remove("/host/etc");
  // With a plain file where the directory should be, the lookup fails with a different error than
  // a missing file gives.
  root.writeFile("/host/etc", "");
  restart();
  EXPECT_TRUE(d::emulationOn());

  // A dangling link is missing.
  root.remove("/host/etc");
  root.mkdirs("/host/etc");
  // The link itself exists but its target does not, so the test must follow links to find the
  // marker missing.
  root.symlink("/host/etc/qzparams_ext", "nowhere");
  restart();
  EXPECT_FALSE(d::emulationOn());
}

TEST_F(Emulation, TheScanKeepsTheFamilysDisplaysInNameOrderAndPassesOverUnreadableFunctions) {
  node();
  const auto& gpus = d::state().scannedGPUs;
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].address, "0000:3a:00.0");
  EXPECT_EQ(gpus[0].path, "/sys/bus/pci/devices/0000:3a:00.0");
  EXPECT_EQ(gpus[0].pciClass, 0x030200u);
  EXPECT_EQ(gpus[0].vendor, kVendor);
  EXPECT_EQ(gpus[0].device, 0x0400u);
  EXPECT_EQ(gpus[1].address, "0000:b1:00.0");
  EXPECT_EQ(gpus[2].address, "0000:c4:00.0");
  EXPECT_EQ(q::DeviceGetCount().value, 3u);
}

TEST_F(Emulation, NoDeviceDirectoryMeansNoGpu) {
  root.writeFile("/host/etc/qzparams_ext", "");
  restart();
  auto count = q::DeviceGetCount();
  // A missing directory is no error for the count, although getGPUs below reports it as one.
  EXPECT_FALSE(count.err);
  EXPECT_EQ(count.value, 0u);
  EXPECT_TRUE(d::getGPUs(*fs).error().isNotExist());
}

TEST_F(Emulation, WhatStopsReadingAFunction) {
  const std::string dir = "/sys/bus/pci/devices/0000:01:00.0";
  const struct {
    const char* file;
    const char* content;  // nullptr: the file is missing
    const char* prefix;
  } cases[] = {
      {"vendor", nullptr, "unable to read PCI device vendor id for 0000:01:00.0: open "},
      {"vendor", "0x1ffff", "unable to convert vendor string to uint16: parsing \"0x1ffff\": value out of range"},
      {"class", nullptr, "unable to read PCI device class for 0000:01:00.0: open "},
      {"class", "vga", "unable to convert class string to uint32: parsing \"vga\": invalid syntax"},
      {"device", nullptr, "unable to read PCI device id for 0000:01:00.0: open "},
      {"device", "0x10000", "unable to convert device string to uint16: parsing \"0x10000\": value out of range"},
  };
  for (const auto& c : cases) {
    // All three files are written anew, because the case before removed or spoiled one of them.
    root.writeFile(dir + "/vendor", hex(kVendor) + "\n");
    root.writeFile(dir + "/class", "0x030000\n");
    root.writeFile(dir + "/device", "0x0400\n");
    if (c.content == nullptr) {
      root.remove(dir + "/" + c.file);
    } else {
      // The blank in front and the newline behind must be trimmed before parsing; the error texts
      // quote the value without them.
      root.writeFile(dir + "/" + c.file, std::string(" ") + c.content + "\n");
    }
    auto got = d::newDevice(*fs, dir);
    ASSERT_FALSE(got.ok()) << c.file;
    // Only the start is compared, since the texts that end in "open " go on with the path and the
    // system's message.
    EXPECT_THAT(got.error().text(), StartsWith(c.prefix)) << c.file;
  }
  // Octal and decimal texts count too.
  root.writeFile(dir + "/vendor", "017\n");
  // 197376 is 0x030300 in decimal. The vendor's leading zero above selects octal, so 017 is 15.
  root.writeFile(dir + "/class", "197376\n");
  root.writeFile(dir + "/device", "0x0400\n");
  auto got = d::newDevice(*fs, dir);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->vendor, 15u);
  EXPECT_EQ(got->pciClass, 0x030300u);
}

TEST(EmulationIds, UuidsAreTheDigestsFirstSixteenBytesMarkedAsVersion4) {
  // The published SHA-256 test vectors (one block, empty, two blocks, a
  // million bytes), their digests cut to 16 bytes with the version and variant
  // bits set: byte 6 takes 4 as its high digit, byte 8 the bits 10.
  const struct {
    std::string text;
    const char* uuid;
  } cases[] = {
      {"abc", "ba7816bf-8f01-4fea-8141-40de5dae2223"},
      {"", "e3b0c442-98fc-4c14-9afb-f4c8996fb924"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61-d206-48b8-a5c0-26930c3e6039"},
      {std::string(1000000, 'a'), "cdc76e5c-9914-4b92-81a1-c7e284d73e67"},
      {"node1/0000:3a:00.0", "01f7d7d3-4328-4319-9094-385ab1eb7b61"},
  };
  // For abc the digest begins ba7816bf 8f01cfea 414140de: byte 6 turns from cf to 4f, and byte 8
  // from 41 to 81. The failure message is cut to 64 characters because one text is a million long.
  for (const auto& c : cases) {
    EXPECT_EQ(d::uuidText(d::GenerateUUIDFromString(c.text)), c.uuid) << c.text.substr(0, 64);
  }
}

TEST(EmulationIds, TheSerialHashRunsOverCodePoints) {
  EXPECT_EQ(d::sdbmHash(""), 0);
  // Each step multiplies by 65599 and adds the next code point: 97, then 6363201, then
  // 417419622498.
  EXPECT_EQ(d::sdbmHash("abc"), 417419622498);
  EXPECT_EQ(d::sdbmHash("\xc3\xa9"), 0xE9);                       // é, one code point
  EXPECT_EQ(d::sdbmHash("\xff"), 0xFFFD);                         // not UTF-8
  EXPECT_EQ(d::sdbmHash("\xe2\x82"), 0xFFFDLL * 65599 + 0xFFFD);  // cut short: two bytes, two replacements
  EXPECT_EQ(d::sdbmHash("\xed\xa0\x80"), (0xFFFDLL * 65599 + 0xFFFD) * 65599 + 0xFFFD);  // a surrogate
}

TEST(EmulationIds, SerialNumbersAreTheFixedPrefixAndFourDigits) {
  // Worked out apart from the binding: the hash seeds std::mt19937_64, and
  // its first output below 2^64 rounded down to a multiple of 10000, modulo
  // 10000, gives the digits.
  const struct {
    const char* text;
    const char* serial;
  } cases[] = {
      {"node1/0000:3a:00.0", "RW4KKP735CN81359"},
      {"node1/0000:8b:00.0", "RW4KKP735CN80047"},     // zero-padded
      {"worker-7/0000:3a:00.0", "RW4KKP735CN87013"},  // a hash with the sign bit set
      {"", "RW4KKP735CN85694"},                       // hash 0
      {"\xe2\x82", "RW4KKP735CN87312"},               // two bytes of a cut-short sequence
  };
  // The fixed prefix is RW4KKP735CN8, so the row ending in 80047 is a draw of 47 padded to 0047.
  for (const auto& c : cases) EXPECT_EQ(d::generateSNFromString(c.text), c.serial) << c.text;
  for (int64_t h : {0LL, 1LL, -1LL, 417419622498LL}) EXPECT_LT(d::serialDraw(h), 10000u);
}

TEST(EmulationIds, AdjustStaysWithinItsRatio) {
  EXPECT_EQ(d::adjust(0, 0.5), 0);
  EXPECT_EQ(d::adjust(342576, 0.0), 342576);
  // The result varies from call to call, so many draws are checked. The bounds are the whole
  // numbers inside the range: 33 plus or minus 2.31 gives 31 to 35, and 342576 plus or minus
  // 685.152 gives 341891 to 343261.
  for (int i = 0; i < 200; ++i) {
    const int64_t t = d::adjust(33, 0.07);
    EXPECT_GE(t, 31);
    EXPECT_LE(t, 35);
    const int64_t p = d::adjust(342576, 0.002);
    EXPECT_GE(p, 341891);
    EXPECT_LE(p, 343261);
  }
}

TEST(EmulationIds, TheBusIsTheSecondFieldInHexadecimal) {
  // 3a is 3 * 16 + 10 = 58.
  EXPECT_EQ(*d::ExtractBusID("0000:3a:00.0"), 58);
  EXPECT_EQ(d::ExtractBusID("0000").error().text(), "invalid PCI address format");
  EXPECT_THAT(d::ExtractBusID("0000:zz:00.0").error().text(),
              StartsWith("error converting hex to decimal: parsing \"zz\""));
}

TEST_F(Emulation, InitAndShutdownNeverOpenTheLibrary) {
  node();
  EXPECT_FALSE(q::Init());
  EXPECT_FALSE(q::detail::loaded());
  EXPECT_FALSE(q::Shutdown());
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Emulation, DevicesAreTheScannedGpusByPosition) {
  node();
  q::Device third = gpu(2);
  // The index is the position in the scan, in address order; the functions passed over leave no
  // gaps.
  EXPECT_EQ(q::DeviceGetIndex(third).value, 2u);
  auto slot = q::DeviceGetPciSlotInfo(third);
  EXPECT_FALSE(slot.err);
  EXPECT_EQ(slot.value.slotId, 2u);
  EXPECT_EQ(std::string(slot.value.slotName), "Slot 2");

  auto info = q::DeviceGetPciInfo(gpu(0));
  EXPECT_FALSE(info.err);
  EXPECT_EQ(std::string(info.value.sbdf), "00000000:3a:00.0");
  EXPECT_EQ(info.value.bus, 58u);
  EXPECT_EQ(info.value.pciDeviceId, (0x0400u << 16) | kVendor);
  // The fixture writes no subsystem file, so 0x0423 is a fixed answer, while the device id above
  // is the one read from the tree.
  EXPECT_EQ(info.value.pciSubsystemId, (0x0423u << 16) | kVendor);
  EXPECT_EQ(info.value.device, 0u);

  // Past the scan, and by identifier: no such device.
  EXPECT_EQ(q::DeviceGetHandleByIndex(3).err.text(), "not found");
  // This is the UUID of the first GPU, as the next test shows, so the lookup fails even for a
  // device that is there.
  EXPECT_EQ(q::DeviceGetHandleByUUID("01f7d7d3-4328-4319-9094-385ab1eb7b61").err.text(), "not found");
  EXPECT_EQ(q::DeviceGetHandleByPciSbdf("0000:3a:00.0").err.text(), "not found");
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Emulation, IdentifiersComeFromTheHostNameAndTheAddress) {
  node();
  EXPECT_EQ(q::DeviceGetUUID(gpu(0)).value, "01f7d7d3-4328-4319-9094-385ab1eb7b61");
  EXPECT_EQ(q::DeviceGetUUID(gpu(1)).value, "584de940-f29f-45ac-9775-d4e3b9b6cfc4");
  EXPECT_EQ(q::DeviceGetSerialNumber(gpu(0)).value, "RW4KKP735CN81359");
  EXPECT_EQ(q::DeviceGetSerialNumber(gpu(1)).value, "RW4KKP735CN85994");

  // Without a host name only the slash and the address are left.
  root.remove("/host/etc/hostname");
  // No restart() is needed here: the host name is read when the identifier is asked for, and the
  // hashed text becomes /0000:3a:00.0.
  EXPECT_EQ(q::DeviceGetUUID(gpu(0)).value, "a780a548-403d-44a5-9015-8bf5ae8028a0");
  EXPECT_EQ(q::DeviceGetSerialNumber(gpu(0)).value, "RW4KKP735CN87907");
}

TEST_F(Emulation, TheFixedAnswers) {
  node();
  q::Device dev = gpu(0);
  EXPECT_EQ(q::SystemGetQZMLVersion().value, "2.0.0");
  EXPECT_EQ(q::SystemGetDriverVersion().value, "3.0.0");
  EXPECT_EQ(q::DeviceGetQzBiosVersion(dev).value, "20004.1.21");
  EXPECT_EQ(q::DeviceGetName(dev).value, "VR6403");
  EXPECT_EQ(q::DeviceGetBrand(dev).value, "QZV");
  EXPECT_EQ(q::DeviceCountGpuCores(dev).value, 8u);
  EXPECT_EQ(q::QzmlGpuCoreCountMpx(dev).value, 28u);
  auto mem = q::DeviceGetMemoryInfo(dev);
  // 80 * 2^30 bytes; the used amount below is 580 * 1024.
  EXPECT_EQ(mem.value.total, 85899345920ULL);
  EXPECT_EQ(mem.value.used, 593920ULL);
  EXPECT_EQ(q::DeviceCountFan(dev).value, 1u);
  EXPECT_EQ(q::DeviceGetFanSpeed(dev, 0).value, 50u);
  // The count is 1, yet fan 3 gets an answer: the emulated speed does not check the index.
  EXPECT_EQ(q::DeviceGetFanSpeed(dev, 3).value, 50u);
  EXPECT_EQ(q::DeviceGetClock(dev).value, 1750u);
  auto util = q::DeviceGetUtilizationRates(dev);
  EXPECT_FALSE(util.err);
  EXPECT_EQ(util.value.gpu, 0u);
  auto spec = q::DeviceGetQzLinkSpec(dev);
  EXPECT_EQ(spec.value.version, 20000u);
  EXPECT_EQ(spec.value.bandWidth, 56u);
  EXPECT_EQ(spec.value.linkNum, 14u);
  EXPECT_EQ(q::DeviceGetQzLinkState(dev, 9).value, 1);
  // The emulated link leads back to the device that was asked.
  EXPECT_EQ(q::DeviceGetQzLinkRemoteDevice(dev, 0).value, dev);
  EXPECT_FALSE(q::DeviceReset(dev));
  for (auto* path : {q::DeviceGetPrimaryDevicePath, q::DeviceGetRenderDevicePath, q::DeviceGetMiscDevicePath}) {
    auto p = path(dev);
    EXPECT_FALSE(p.err);
    EXPECT_EQ(p.value, "");
  }
  // Temperature and power vary around 33 and 342576, with the bounds worked out in
  // AdjustStaysWithinItsRatio.
  const int32_t t = q::DeviceGetTemperature(dev).value;
  EXPECT_GE(t, 31);
  EXPECT_LE(t, 35);
  const uint32_t p = q::DeviceGetPowerUsage(dev).value;
  EXPECT_GE(p, 341891u);
  EXPECT_LE(p, 343261u);

  auto maxClock = q::DeviceGetMaxClock(dev);
  EXPECT_EQ(maxClock.value, 0u);
  EXPECT_EQ(maxClock.err.text(), "not supported");
  EXPECT_EQ(q::DeviceGetMpcParentDevice(dev).err.text(), "not supported");
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Emulation, OperationsWithoutAnEmulatedAnswerAreNotSupported) {
  node();
  q::Device dev = gpu(0);
  EXPECT_EQ(q::DeviceGetMpcConfiguration(dev).err.text(), "not supported");
  EXPECT_EQ(q::DeviceSetEccMode(dev, 1).text(), "not supported");
  auto ecc = q::DeviceGetEccMode(dev);
  EXPECT_EQ(ecc.err.text(), "not supported");
  // The failed answer still carries -1 as the current mode, not 0.
  EXPECT_EQ(ecc.value.current, -1);
  // This function returns a bare 0 with no error, while DeviceGetMPcMode below, which differs only
  // in the case of one letter, reports not supported.
  EXPECT_EQ(q::DeviceGetMpcMode(dev), 0);
  EXPECT_EQ(q::DeviceGetMPcMode(dev).err.text(), "not supported");
  EXPECT_FALSE(dev.IsMpcParent());
  EXPECT_FALSE(dev.IsMpcInstance());
  EXPECT_EQ(q::SystemSetMpcConfigurations({dev}, {1}).text(), "not supported");
}

}  // namespace
}  // namespace bindtest
