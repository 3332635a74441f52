// The typed operations over the fake library: buffer sizes and argument
// order, how results come back with and without an error, and the rows with
// steps of their own.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "tests/binding/fixture.h"

namespace bindtest {
namespace {

namespace q = qzbind::qzml;
using ::testing::ElementsAre;

// Makes an address out of a number. The tests pass such handles on and compare them, but never
// read through them.
QzmlDevice* handle(uintptr_t v) { return reinterpret_cast<QzmlDevice*>(v); }
const q::Device kDev(handle(0xD000));

// Copies the bytes of the object as they lie in memory, padding included, so R must be a plain
// record without pointers to data of its own. The result serves both as the fake's answer and for
// comparing records.
template <class R>
std::string bytesOf(const R& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Several tests compare the whole list of calls without a reset first, so initOk has to leave that
// list empty. The base class must be set up before it, since initOk works on what that prepares.
class Typed : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    initOk();
  }
};

// Text results: the buffer's size, and the bytes before the first zero byte.
TEST_F(Typed, TextsComeFromBuffersOfTheirOwnSize) {
  // Each size is the one the operation must pass for its own buffer; the three library calls on a
  // device and the two on the system all take it as the third argument.
  const struct {
    const char* fn;
    std::function<q::Answer<std::string>()> op;
    uint64_t size;
  } rows[] = {
      {"qzmlDeviceGetName", [] { return q::DeviceGetName(kDev); }, 32},
      {"qzmlDeviceGetUUID", [] { return q::DeviceGetUUID(kDev); }, 48},
      {"qzmlDeviceGetQzBiosVersion", [] { return q::DeviceGetQzBiosVersion(kDev); }, 64},
      {"qzmlSystemGetDriverVersion", [] { return q::SystemGetDriverVersion(); }, 80},
      {"qzmlLibraryGetVersion", [] { return q::SystemGetQZMLVersion(); }, 32},
  };
  for (const auto& r : rows) {
    fake->reset();
    // The length of 7 is needed: built from the literal alone, the string would end at the zero
    // byte and hold 3 bytes. The "def" behind the zero must not show in the result.
    fake->texts[r.fn] = std::string("abc\0def", 7);
    auto got = r.op();
    EXPECT_FALSE(got.err) << r.fn;
    EXPECT_EQ(got.value, "abc") << r.fn;
    const FakeCall* c = fake->last(r.fn);
    ASSERT_NE(c, nullptr) << r.fn;
    EXPECT_EQ(c->args[2], r.size) << r.fn;
  }
}

TEST_F(Typed, ATextThatFillsItsBufferComesBackWhole) {
  const std::string full(32, 'N');
  // The fake is offered 40 bytes for a buffer of 32. No zero byte lies within the buffer, so the
  // text is all 32 bytes, with none given up for a terminator and no read past the end.
  fake->texts["qzmlDeviceGetName"] = full + "overflow";
  EXPECT_EQ(q::DeviceGetName(kDev).value, full);
}

// The text and the error come back side by side, so a caller must look at err before it trusts the
// value. The path operations differ: they drop the text on a failure.
TEST_F(Typed, AFailedTextCallKeepsWhatTheBufferHolds) {
  fake->texts["qzmlDeviceGetName"] = std::string("part\0", 5);
  fake->codes["qzmlDeviceGetName"] = QZML_ERROR_INSUFFICIENT_SIZE;
  auto got = q::DeviceGetName(kDev);
  EXPECT_EQ(got.value, "part");
  EXPECT_EQ(got.err.text(), "insufficient size");
}

TEST_F(Typed, TheSerialNumberTakesItsLengthBeforeTheBuffer) {
  fake->texts["qzmlDeviceGetSerialNumber"] = std::string("SN42\0", 5);
  auto got = q::DeviceGetSerialNumber(kDev);
  EXPECT_EQ(got.value, "SN42");
  const FakeCall* c = fake->last("qzmlDeviceGetSerialNumber");
  // The order here is device, length, buffer. The second check tells the buffer's address from the
  // length, so swapped arguments would fail both.
  EXPECT_EQ(c->args[1], 64u);
  EXPECT_NE(c->args[2], 64u);
}

TEST_F(Typed, AFailedPathIsAnEmptyText) {
  const struct {
    const char* fn;
    std::function<q::Answer<std::string>()> op;
  } rows[] = {
      {"qzmlDeviceGetGpuPath", [] { return q::DeviceGetMiscDevicePath(kDev); }},
      {"qzmlDeviceGetPrimaryPath", [] { return q::DeviceGetPrimaryDevicePath(kDev); }},
      {"qzmlDeviceGetRenderPath", [] { return q::DeviceGetRenderDevicePath(kDev); }},
  };
  for (const auto& r : rows) {
    fake->reset();
    fake->texts[r.fn] = std::string("/dev/node\0", 10);
    EXPECT_EQ(r.op().value, "/dev/node") << r.fn;
    EXPECT_EQ(fake->last(r.fn)->args[2], 64u) << r.fn;
    // There is no reset before the second call, so the fake still has "/dev/node" to hand out. The
    // empty text must therefore come from the operation itself.
    fake->codes[r.fn] = QZML_ERROR_DRIVER_ACCESS;
    auto failed = r.op();
    EXPECT_EQ(failed.value, "") << r.fn;
    EXPECT_EQ(failed.err.text(), "driver failure") << r.fn;
  }
}

// Brand 0 with success gives "QZV", brand 1 gives an empty text without an error, and brand 0 with
// a failure gives an empty text and the error. The code has to be looked at before the brand,
// since 0 alone does not tell the first case from the third.
TEST_F(Typed, BrandZeroIsTheFamilysOwn) {
  const struct {
    uint64_t brand;
    int code;
    const char* text;
    const char* err;
  } cases[] = {{0, 0, "QZV", ""}, {1, 0, "", ""}, {0, QZML_ERROR_UNKNOWN, "", "unknown error"}};
  for (const auto& c : cases) {
    fake->values["qzmlDeviceGetBrand"] = c.brand;
    fake->codes["qzmlDeviceGetBrand"] = c.code;
    auto got = q::DeviceGetBrand(kDev);
    EXPECT_EQ(got.value, c.text) << c.brand << "/" << c.code;
    EXPECT_EQ(got.err.text(), c.err) << c.brand << "/" << c.code;
  }
}

// Numbers and records are handed back even when the call failed, here 123456 next to "no
// permission". A non-zero value is thus no sign of success.
TEST_F(Typed, ValuesAndRecordsComeBackWhateverTheCode) {
  fake->values["qzmlDeviceGetPowerUsage"] = 123456;
  fake->codes["qzmlDeviceGetPowerUsage"] = QZML_ERROR_NO_PERMISSION;
  auto power = q::DeviceGetPowerUsage(kDev);
  EXPECT_EQ(power.value, 123456u);
  EXPECT_EQ(power.err.text(), "no permission");

  q::PciInfo info{};
  std::strcpy(info.sbdf, "00000000:3a:00.0");
  info.bus = 0x3a;
  fake->records["qzmlDeviceGetPciInfo"] = bytesOf(info);
  fake->codes["qzmlDeviceGetPciInfo"] = QZML_ERROR_DRIVER_ACCESS;
  auto got = q::DeviceGetPciInfo(kDev);
  // Compares whole records, so the unused end of sbdf counts too; the braces at its definition set
  // that to zero.
  EXPECT_EQ(bytesOf(got.value), bytesOf(info));
  EXPECT_EQ(got.err.text(), "driver failure");
}

TEST_F(Typed, LookupsHandBackTheLibrarysHandle) {
  fake->values["qzmlLibraryInitDeviceByIndex"] = 0xD003;
  auto byIndex = q::DeviceGetHandleByIndex(3);
  EXPECT_EQ(byIndex.value.handle(), handle(0xD003));
  EXPECT_EQ(fake->last("qzmlLibraryInitDeviceByIndex")->args[1], 3u);

  auto byUuid = q::DeviceGetHandleByUUID("GPU-abc");
  // No value was set for this lookup, so the handle is the one the fake gives by default.
  EXPECT_EQ(byUuid.value.handle(), handle(0xE000));
  EXPECT_EQ(fake->last("qzmlLibraryInitDeviceByUuid")->text, "GPU-abc");

  fake->codes["qzmlLibraryInitDeviceByPciSbdf"] = QZML_ERROR_NOT_FOUND;
  EXPECT_EQ(q::DeviceGetHandleByPciSbdf("0000:3a:00.0").err.text(), "not found");
}

// A GPU value takes two calls: the first turns the device 0xD000 into its GPU component 0x6000,
// and the second asks that component. If the first fails, the second is not made.
TEST_F(Typed, GpuValuesAskForTheGpuComponentFirst) {
  fake->values["qzmlGpuGetTemperature"] = 47;
  auto t = q::DeviceGetTemperature(kDev);
  EXPECT_EQ(t.value, 47);
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitGpu", "qzmlGpuGetTemperature"));
  EXPECT_EQ(fake->calls[0].args[0], 0xD000u);
  EXPECT_EQ(fake->calls[1].args[0], 0x6000u);

  fake->reset();
  fake->codes["qzmlDeviceInitGpu"] = QZML_ERROR_UNKNOWN;
  fake->values["qzmlGpuGetClock"] = 1500;
  auto clock = q::DeviceGetClock(kDev);
  // The 1500 set above never shows, because the clock is not asked for without a component.
  EXPECT_EQ(clock.value, 0u);
  EXPECT_EQ(clock.err.text(), "unknown error");
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitGpu"));
}

TEST_F(Typed, MemoryInfoStopsAtTheFirstFailingStep) {
  fake->values["qzmlMemoryGetTotal"] = 1ULL << 34;
  fake->values["qzmlMemoryGetUsed"] = 1ULL << 20;
  auto mem = q::DeviceGetMemoryInfo(kDev);
  EXPECT_FALSE(mem.err);
  EXPECT_EQ(mem.value.total, 1ULL << 34);
  EXPECT_EQ(mem.value.used, 1ULL << 20);
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitMemory", "qzmlMemoryGetTotal", "qzmlMemoryGetUsed"));
  EXPECT_EQ(fake->calls[1].args[0], 0x7000u);

  // Clearing the calls alone keeps the values set above, so the zeros checked below come from the
  // operation and not from a fake without values.
  fake->calls.clear();
  fake->codes["qzmlMemoryGetTotal"] = QZML_ERROR_DRIVER_ACCESS;
  mem = q::DeviceGetMemoryInfo(kDev);
  EXPECT_EQ(mem.err.text(), "driver failure");
  EXPECT_EQ(mem.value.total, 0u);
  // Used memory is not asked for once the total has failed, and the caller gets no half-filled
  // record.
  EXPECT_EQ(mem.value.used, 0u);
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitMemory", "qzmlMemoryGetTotal"));
}

// Both components are fetched before either rate is read. When the last of the four calls fails,
// the GPU rate of 40 has already been read, yet the result holds 0: the two rates come back
// together or not at all.
TEST_F(Typed, UtilizationJoinsTheGpuAndTheMemory) {
  fake->values["qzmlGpuGetUtilization"] = 40;
  fake->values["qzmlMemoryGetUtilization"] = 12;
  auto u = q::DeviceGetUtilizationRates(kDev);
  EXPECT_EQ(u.value.gpu, 40u);
  EXPECT_EQ(u.value.memory, 12u);
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitGpu", "qzmlDeviceInitMemory", "qzmlGpuGetUtilization",
                                         "qzmlMemoryGetUtilization"));
  fake->calls.clear();
  fake->codes["qzmlMemoryGetUtilization"] = QZML_ERROR_UNKNOWN;
  u = q::DeviceGetUtilizationRates(kDev);
  EXPECT_EQ(u.err.text(), "unknown error");
  EXPECT_EQ(u.value.gpu, 0u);
}

// The mask has one low bit set for each core: 8 cores give 2^8 - 1 = 255, and 63 give all bits but
// the top one. From 64 on it must be all ones without a shift by the count, as shifting a 64-bit
// value by 64 or more is undefined in C++.
TEST_F(Typed, TheMpxCountSelectsEveryCore) {
  const struct {
    uint64_t cores;
    uint64_t mask;
  } cases[] = {{8, 255}, {0, 0}, {1, 1}, {63, 0x7FFFFFFFFFFFFFFFULL}, {64, ~0ULL}, {200, ~0ULL}};
  for (const auto& c : cases) {
    fake->reset();
    fake->values["qzmlDeviceCountGpuCores"] = c.cores;
    fake->values["qzmlGpuCoreCountMpx"] = 28;
    auto got = q::QzmlGpuCoreCountMpx(kDev);
    EXPECT_EQ(got.value, 28u);
    const FakeCall* call = fake->last("qzmlGpuCoreCountMpx");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args[0], 0x6000u);
    EXPECT_EQ(call->args[1], c.mask) << c.cores << " cores";
  }
}

TEST_F(Typed, NoMpxCountWithoutTheCoreCount) {
  fake->codes["qzmlDeviceCountGpuCores"] = QZML_ERROR_NOT_SUPPORTED;
  // The fake offers 8 cores along with the failure; the operation must go by the code and build no
  // mask from that number.
  fake->values["qzmlDeviceCountGpuCores"] = 8;
  auto got = q::QzmlGpuCoreCountMpx(kDev);
  EXPECT_EQ(got.value, 0u);
  EXPECT_EQ(got.err.text(), "not supported");
  EXPECT_EQ(fake->last("qzmlGpuCoreCountMpx"), nullptr);
}

// Mode 0 is a real answer, as the pending mode here shows, so a failure is marked with -1 in both
// fields. This holds whether the memory component or the mode itself could not be had.
TEST_F(Typed, EccModesAreMinusOneAfterAFailure) {
  fake->values["qzmlMemoryGetEccMode"] = 1;
  fake->values2["qzmlMemoryGetEccMode"] = 0;
  auto got = q::DeviceGetEccMode(kDev);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value.current, 1);
  EXPECT_EQ(got.value.pending, 0);

  fake->reset();
  fake->codes["qzmlDeviceInitMemory"] = QZML_ERROR_UNKNOWN;
  got = q::DeviceGetEccMode(kDev);
  EXPECT_EQ(got.value.current, -1);
  EXPECT_EQ(got.value.pending, -1);
  EXPECT_EQ(got.err.text(), "unknown error");
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitMemory"));

  fake->reset();
  fake->codes["qzmlMemoryGetEccMode"] = QZML_ERROR_DRIVER_ACCESS;
  // The fake supplies a current mode of 1 with the failure, and it must still come back as -1.
  fake->values["qzmlMemoryGetEccMode"] = 1;
  got = q::DeviceGetEccMode(kDev);
  EXPECT_EQ(got.value.current, -1);
  EXPECT_EQ(got.value.pending, -1);

  fake->reset();
  EXPECT_FALSE(q::DeviceSetEccMode(kDev, 1));
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceInitMemory", "qzmlMemorySetEccMode"));
  // The new mode goes to the memory component 0x7000, not to the device.
  EXPECT_EQ(fake->calls[1].args, (std::vector<uint64_t>{0x7000, 1}));
}

// Two operations whose names differ in the case of one letter: DeviceGetMpcMode returns a bare
// number and turns a failure into 0, while DeviceGetMPcMode returns the library's value together
// with the error. Mixing them up compiles in many places, so check which one a caller needs.
TEST_F(Typed, TheQuietMpcModeDropsItsError) {
  fake->values["qzmlDeviceGetMpcMode"] = 1;
  fake->codes["qzmlDeviceGetMpcMode"] = QZML_ERROR_NOT_SUPPORTED;
  EXPECT_EQ(q::DeviceGetMpcMode(kDev), 0);
  auto loud = q::DeviceGetMPcMode(kDev);
  EXPECT_EQ(loud.value, 1);
  EXPECT_EQ(loud.err.text(), "not supported");
}

// With the mode on, the code of the parent lookup decides: "not supported" means the device is
// itself a parent, success means it is an instance. With the mode off, or when it could not be
// read, both answers are false and the lookup is not made.
TEST_F(Typed, MpcParentOrInstanceByTheModeAndTheParentLookup) {
  const struct {
    uint64_t mode;
    int modeCode;
    int parentCode;
    bool parent;
    bool instance;
    bool asksParent;
  } cases[] = {
      {1, 0, QZML_ERROR_NOT_SUPPORTED, true, false, true},
      {1, 0, QZML_SUCCESS, false, true, true},
      {0, 0, QZML_SUCCESS, false, false, false},
      {1, QZML_ERROR_DRIVER_ACCESS, QZML_SUCCESS, false, false, false},
      // A lookup that failed for any other reason says neither.
      {1, 0, QZML_ERROR_DRIVER_ACCESS, false, false, true},
  };
  for (const auto& c : cases) {
    fake->reset();
    fake->values["qzmlDeviceGetMpcMode"] = c.mode;
    fake->codes["qzmlDeviceGetMpcMode"] = c.modeCode;
    fake->codes["qzmlDeviceGetMpcParentDevice"] = c.parentCode;
    const std::string what =
        std::to_string(c.mode) + "/" + std::to_string(c.modeCode) + "/" + std::to_string(c.parentCode);
    EXPECT_EQ(kDev.IsMpcParent(), c.parent) << what;
    EXPECT_EQ(kDev.IsMpcInstance(), c.instance) << what;
    // Checked after both questions, so a null here means that neither of them asked for the
    // parent.
    EXPECT_EQ(fake->last("qzmlDeviceGetMpcParentDevice") != nullptr, c.asksParent) << what;
  }
}

// The list has the length asked for, not the number found: of 4 entries the library fills 2, and
// the others stay empty devices. A caller has to test each entry with empty() rather than go by
// size().
TEST_F(Typed, TheDevicesAtATopologyLevelFillAListOfTheCountAsked) {
  fake->values["qzmlDeviceGetDeviceByTopologyLevel"] = 2;
  auto got = q::DeviceGetDeviceByTopologyLevel(kDev, 3, 4);
  EXPECT_FALSE(got.err);
  ASSERT_EQ(got.value.size(), 4u);
  EXPECT_EQ(got.value[0].handle(), handle(0xA000));
  EXPECT_EQ(got.value[1].handle(), handle(0xA001));
  EXPECT_TRUE(got.value[2].empty());
  EXPECT_TRUE(got.value[3].empty());
  EXPECT_EQ(fake->last("qzmlDeviceGetDeviceByTopologyLevel")->args[1], 3u);

  // Nothing asked for: still storage for the library, and an empty list.
  auto none = q::DeviceGetDeviceByTopologyLevel(kDev, 3, 0);
  EXPECT_TRUE(none.value.empty());
  EXPECT_NE(fake->last("qzmlDeviceGetDeviceByTopologyLevel")->args[3], 0u);
}

// The library may write as many layouts as the count it is given, so the buffer must hold all 3,
// though the operation returns just the first, with links 1 and 4.
TEST_F(Typed, LinkLayoutsHaveRoomForTheCountAsked) {
  QzmlQzLinkLayout layouts[3] = {{1, 4, {}}, {2, 5, {}}, {3, 6, {}}};
  fake->records["qzmlDeviceGetQzLinkLayouts"] = std::string(reinterpret_cast<const char*>(layouts), sizeof layouts);
  auto got = q::DeviceGetQzLinkLayouts(kDev, q::Device(handle(0xD001)), 3);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value.localLinkId, 1u);
  EXPECT_EQ(got.value.remoteLinkId, 4u);
  const FakeCall* c = fake->last("qzmlDeviceGetQzLinkLayouts");
  EXPECT_EQ(c->args[1], 0xD001u);
  EXPECT_EQ(c->args[2], 3u);
}

// The configuration id at a position belongs to the device at the same position, so lists of
// different lengths are refused before the library is called.
TEST_F(Typed, BatchMpcConfigurationPairsDevicesAndIdsByPosition) {
  const std::vector<q::Device> devices = {q::Device(handle(0xD001)), q::Device(handle(0xD000))};
  EXPECT_EQ(q::SystemSetMpcConfigurations(devices, {1, 2, 3}).text(), "length of devices and configIds must be equal");
  EXPECT_TRUE(fake->calls.empty());

  EXPECT_FALSE(q::SystemSetMpcConfigurations(devices, {7, 9}));
  const FakeCall* c = fake->last("qzmlLibrarySetMpcConfigurationInBatch");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->args[0], 0x1000u);
  EXPECT_EQ(c->args[1], 2u);
  // After the library, the count and the two array addresses, the fake records what the arrays
  // held: first the devices in the order given, then their ids.
  EXPECT_EQ(std::vector<uint64_t>(c->args.begin() + 4, c->args.end()), (std::vector<uint64_t>{0xD001, 0xD000, 7, 9}));

  // Empty lists: a count of 0 with storage behind both arrays.
  fake->codes["qzmlLibrarySetMpcConfigurationInBatch"] = QZML_ERROR_INVALID_ARGUMENT;
  // An empty batch is not answered by the binding: the error is the one the fake was told to
  // return.
  EXPECT_EQ(q::SystemSetMpcConfigurations({}, {}).text(), "invalid argument");
  c = fake->last("qzmlLibrarySetMpcConfigurationInBatch");
  EXPECT_EQ(c->args[1], 0u);
  EXPECT_NE(c->args[2], 0u);
  EXPECT_NE(c->args[3], 0u);
}

TEST_F(Typed, ArgumentsOfTheirOwnReachTheLibraryInOrder) {
  const q::Device other(handle(0xD001));
  q::DeviceGetFanSpeed(kDev, 3);
  q::DeviceGetQzLinkState(kDev, 5);
  q::DeviceGetQzLinkRemoteDevice(kDev, 6);
  q::DeviceCountQzLinkLayouts(kDev, other);
  q::DeviceGetTopologyLevel(kDev, other);
  q::DeviceCountDeviceByTopologyLevel(kDev, 2);
  q::DeviceSetMpcMode(kDev, 1);
  q::DeviceSetMpcConfiguration(kDev, 11);
  q::DeviceGetMpcConfigurationByName(kDev, "2g.20gb");
  // The checks below pick calls by position, so each operation above must make exactly one call.
  // An operation added in the middle shifts the indexes after it.
  ASSERT_EQ(fake->calls.size(), 9u);
  for (const FakeCall& c : fake->calls) EXPECT_EQ(c.args[0], 0xD000u) << c.fn;
  EXPECT_EQ(fake->calls[0].args[1], 3u);
  EXPECT_EQ(fake->calls[1].args[1], 5u);
  EXPECT_EQ(fake->calls[2].args[1], 6u);
  EXPECT_EQ(fake->calls[3].args[1], 0xD001u);
  EXPECT_EQ(fake->calls[4].args[1], 0xD001u);
  EXPECT_EQ(fake->calls[5].args[1], 2u);
  EXPECT_EQ(fake->calls[6].args[1], 1u);
  EXPECT_EQ(fake->calls[7].args[1], 11u);
  EXPECT_EQ(fake->calls[8].text, "2g.20gb");
}

}  // namespace
}  // namespace bindtest
