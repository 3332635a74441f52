// The GPU view over the binding, run in the binding's emulation mode (the
// marker file and the family's GPUs in PCI sysfs under a temporary root).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "gpulib/describe/qzml.h"
#include "internal/testing/temp_root.h"

namespace {

using gpulib::qzml::DevicePtr;
using qztk::Error;

class QzmlView : public ::testing::Test {
 protected:
  // Plants the marker and the device files before calling Start. An empty list still writes the
  // marker, which gives a working library with no devices, as NoDevices needs.
  void gpus(std::initializer_list<const char*> addresses) {
    t.root.writeFile("/host/etc/qzparams_ext", "");
    for (const char* address : addresses) {
      const std::string d = std::string("/sys/bus/pci/devices/") + address;
      // Written the way sysfs shows it: 0x, at least four hex digits and a newline.
      t.root.writeFile(d + "/vendor", fmt::format("0x{:04x}\n", QZ_PCI_VENDOR_ID));
      t.root.writeFile(d + "/class", "0x030000\n");
      t.root.writeFile(d + "/device", "0x0101\n");
    }
    qzbind::qzml::Start(t.fs);
  }
  qztk::testing::TestRun t;
  gpulib::qzml::qzmlLib lib;
};

TEST_F(QzmlView, VisitsEveryDeviceInIndexOrder) {
  gpus({"0000:3a:00.0", "0000:5e:00.0", "0000:af:00.0"});
  ASSERT_TRUE(lib.Init().ok());
  std::vector<std::string> seen;
  Error err = lib.VisitDevices([&seen](uint32_t i, const DevicePtr& d) {
    auto pci = d->GetPciInfo();
    seen.push_back(fmt::format("{} {}", i, pci.value.Sbdf));
    // Handing the query's error back makes a failed query end the visit and show up in err below.
    return pci.err;
  });
  ASSERT_TRUE(err.ok()) << err.text();
  // The domain is widened from four digits to eight, so 0000:3a:00.0 reads as 00000000:3a:00.0.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 00000000:3a:00.0", "1 00000000:5e:00.0", "2 00000000:af:00.0"}));
  auto devices = lib.GetDevices();
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 3u);
  auto mem = (*devices)[2]->GetMemoryInfo();
  ASSERT_TRUE(mem.err.ok());
  // 85899345920 is 80 times 1024 cubed, and 593920 is 580 times 1024.
  EXPECT_EQ(mem.value.Total, 85899345920u);
  EXPECT_EQ(mem.value.Used, 593920u);
  EXPECT_TRUE(lib.Shutdown().ok());
}

TEST_F(QzmlView, VisitStopsAtTheFirstFailure) {
  gpus({"0000:3a:00.0", "0000:5e:00.0", "0000:af:00.0"});
  std::vector<uint32_t> seen;
  Error err = lib.VisitDevices([&seen](uint32_t i, const DevicePtr&) {
    seen.push_back(i);
    // The error at index 1 ends the visit, so index 2 is not seen, and the caller gets the text
    // with context in front.
    return i == 1 ? Error::make("busy") : Error();
  });
  EXPECT_EQ(err.text(), "error visiting device: busy");
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1}));
}

TEST_F(QzmlView, NoDevices) {
  gpus({});
  bool called = false;
  EXPECT_TRUE(lib.VisitDevices([&called](uint32_t, const DevicePtr&) {
                   called = true;
                   return Error();
                 })
                  .ok());
  EXPECT_FALSE(called);
  auto devices = lib.GetDevices();
  ASSERT_TRUE(devices.ok());
  EXPECT_TRUE(devices->empty());
}

TEST_F(QzmlView, BatchConfigurationNeedsOneIdPerDevice) {
  gpus({"0000:3a:00.0", "0000:5e:00.0"});
  // One id too few and one too many for the two devices; both are refused with the same text.
  for (const std::vector<uint32_t>& ids : {std::vector<uint32_t>{1}, std::vector<uint32_t>{1, 2, 3}}) {
    EXPECT_EQ(lib.SystemSetMpcConfigurations(ids).text(), "length of devices and configIds must be equal");
  }
}

TEST_F(QzmlView, FailedMpcModeQueryReadsAsNotEnabled) {
  qzbind::qzml::Start(t.fs);  // no marker, no library loaded: every query fails
  gpulib::qzml::qzmlDevice device;
  EXPECT_FALSE(device.GetMpcMode().err.ok());
  // These yes/no methods cannot report an error, so a failed query reads as false. Code that must
  // tell "not enabled" from "unknown" has to look at the err of GetMpcMode.
  EXPECT_FALSE(device.IsMpcEnabled());
  EXPECT_FALSE(device.IsMpcInstance());
  EXPECT_FALSE(device.IsMpcParent());
}

}  // namespace
