// The power configuration word on the device's misc node.
#include <fcntl.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>

#include "tests/binding/fixture.h"

namespace bindtest {
namespace {

namespace q = qzbind::qzml;
using ::testing::StartsWith;

// The address is only a token that the binding passes to the fake; there is no device object
// behind it.
const q::Device kPowerDev(reinterpret_cast<QzmlDevice*>(0xD000));

class Power : public BindingTest {
 protected:
  // The fake library names /dev/qzgpu3 as the misc node, which the root
  // holds as a plain file answering through hooks.
  void SetUp() override {
    BindingTest::SetUp();
    initOk();
    fake->texts["qzmlDeviceGetGpuPath"] = std::string("/dev/qzgpu3\0", 12);
    root.writeFile("/dev/qzgpu3", "");
    qztk::FileHooks hooks;
    // Masking leaves just the access mode, so extra open flags do not disturb the comparison with
    // O_RDWR and O_RDONLY.
    hooks.open = [this](int flags) {
      openFlags.push_back(flags & O_ACCMODE);
      return 0;
    };
    // A request is recorded before it may be refused, so refused ones count too. A nonzero result
    // is the error number the caller sees.
    hooks.ioctl = [this](unsigned long req, void* arg) {
      requests.push_back(req);
      if (refuse != 0) return refuse;
      if (req == 0x40044DD0) std::memcpy(&driverWord, arg, 4);
      if (req == 0x80044DD1) {
        uint32_t cell = 0;
        std::memcpy(&cell, arg, 4);
        // Keeps what the caller's cell held before it is overwritten, so the test can check the
        // input side of a read.
        cellBefore = cell;
        std::memcpy(arg, &driverWord, 4);
      }
      return 0;
    };
    hooks.close = [this] {
      ++closes;
      return 0;
    };
    fs->setHooks("/dev/qzgpu3", hooks);
  }

  std::vector<int> openFlags;
  std::vector<unsigned long> requests;
  int refuse = 0;
  int closes = 0;
  uint32_t driverWord = 0;
  // Starts at 1 so that a later 0 proves the binding passed a zeroed cell, not that the hook never
  // ran.
  uint32_t cellBefore = 1;
};

// The highest and lowest bits are both set, so a word cut short or mangled by its sign would show.
// Setting opens the node for reading and writing, getting for reading only.
TEST_F(Power, EveryBitOfTheWordTravelsBothWays) {
  ASSERT_FALSE(q::DeviceSetPowerConfig(kPowerDev, 0x80000001u));
  EXPECT_EQ(driverWord, 0x80000001u);
  auto got = q::DeviceGetPowerConfig(kPowerDev);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value, 0x80000001u);
  EXPECT_EQ(cellBefore, 0u);
  EXPECT_EQ(requests, (std::vector<unsigned long>{0x40044DD0, 0x80044DD1}));
  EXPECT_EQ(openFlags, (std::vector<int>{O_RDWR, O_RDONLY}));
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(fake->last("qzmlDeviceGetGpuPath")->args[2], 64u);
}

// One get and one set give two requests and two closes, so the node is closed on the error path as
// well.
TEST_F(Power, ARefusedRequestNamesItAndStillClosesTheNode) {
  refuse = EPERM;
  auto got = q::DeviceGetPowerConfig(kPowerDev);
  EXPECT_EQ(got.value, 0u);
  EXPECT_EQ(got.err.text(), "ioctl: 0x80044dd1: " + qztk::sysErrorText(EPERM));
  EXPECT_EQ(q::DeviceSetPowerConfig(kPowerDev, 1).text(), "ioctl: 0x40044dd0: " + qztk::sysErrorText(EPERM));
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(closes, 2);
}

// The hooks stay registered, but with the file gone the open fails and no request may follow.
TEST_F(Power, ANodeThatCannotBeOpenedGetsNoRequest) {
  root.remove("/dev/qzgpu3");
  auto got = q::DeviceGetPowerConfig(kPowerDev);
  EXPECT_EQ(got.value, 0u);
  EXPECT_TRUE(got.err.isNotExist()) << got.err.text();
  EXPECT_THAT(got.err.text(), StartsWith("open /dev/qzgpu3: "));

  fake->texts["qzmlDeviceGetGpuPath"] = std::string(64, '\0');
  EXPECT_TRUE(q::DeviceSetPowerConfig(kPowerDev, 1));
  EXPECT_TRUE(requests.empty());
}

// Covers a scripted error and then an unloaded library; in both cases the node is never opened.
TEST_F(Power, AFailedPathLookupIsReturnedAsItIs) {
  fake->codes["qzmlDeviceGetGpuPath"] = QZML_ERROR_NO_PERMISSION;
  EXPECT_EQ(q::DeviceSetPowerConfig(kPowerDev, 1).text(), "no permission");
  ASSERT_FALSE(q::Shutdown());
  auto got = q::DeviceGetPowerConfig(kPowerDev);
  EXPECT_EQ(got.err.text(), "not supported");
  EXPECT_TRUE(openFlags.empty());
}

TEST_F(Power, EmulationTouchesNothing) {
  ASSERT_FALSE(q::Shutdown());
  // The file must be in the root before restart, which starts over the root as it stands. Setting
  // 5 then succeeds, yet reading gives 0: nothing is stored.
  root.writeFile("/host/etc/qzparams_ext", "");
  restart();
  EXPECT_FALSE(q::DeviceSetPowerConfig(kPowerDev, 5));
  auto got = q::DeviceGetPowerConfig(kPowerDev);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value, 0u);
  EXPECT_TRUE(openFlags.empty());
}

}  // namespace
}  // namespace bindtest
