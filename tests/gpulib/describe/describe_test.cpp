// The node description over a scripted library view and the fake module.
#include <gtest/gtest.h>

#include "gpulib/describe/describe.h"
#include "internal/testing/temp_root.h"
#include "tests/support/fake_describe.h"
#include "tests/support/sgpu_module.h"

namespace {

using qztk::sysErrorText;
using sgpu_test::FakeLibrary;
using sgpu_test::FakeModule;

// Runs the real manager and describer over a fake library and a fake module directory. The library
// script, the module and the option belong to the fixture, while describer() builds a new manager
// and describer at each call, so a test sets option before calling it and may change the tree
// between two calls.
class Describe : public ::testing::Test {
 protected:
  // The body runs after all members are initialized, so log already exists. The debug level lets a
  // test look for detailed messages in logText.
  Describe() { log->setLevel(qztk::logger::Level::kDebug); }
  std::shared_ptr<describe::Describer> describer() {
    auto mgr = std::make_shared<sgpu::manager>(log, t.fs, option);
    return describe::newDescriber(log, mgr, t.fs, lib.factory());
  }

  qztk::testing::TestRun t;
  FakeModule module{t.root, *t.fs};
  FakeLibrary lib;
  sgpu::Option option;
  // Must stay above log, whose initializer passes it for both outputs, so all messages end up in
  // one text.
  std::shared_ptr<qztk::StringWriter> logText = std::make_shared<qztk::StringWriter>();
  std::shared_ptr<qztk::logger::LeveledLogger> log =
      std::make_shared<qztk::logger::LeveledLogger>(logText, logText, t.env.clock);
};

TEST_F(Describe, NodeKeepsTheGpusWithAnSgpuDirectory) {
  // One total for each GPU, by index. The library knows three GPUs but the module has directories
  // for 0 and 2 only, so GPU 1 is counted and queried and then left out of the result.
  lib.totals = {1000, 2000, 4000};
  module.addGpu(0);
  module.addGpu(2);
  module.addInstance(0, "aaaaaaaaaaaa", 1, 100, "x", 1);
  module.addInstance(2, "bbbbbbbbbbbb", 2, 1000, "x", 1);
  module.addInstance(2, "cccccccccccc", 3, 500, "x", 1);
  auto node = describer()->DescribeNode();
  ASSERT_TRUE(node.ok()) << node.error().text();
  describe::NodeInfo& info = (*node)->GetInfo();
  EXPECT_EQ(info.GpuCount, 2u);
  ASSERT_EQ(info.GpuMap.size(), 2u);
  const describe::GPUInfo& g0 = *info.GpuMap.at(0);
  // The map is keyed by the GPU's own index, not by position, so the second entry is found under
  // 2. Its allocated memory is the sum over its instances, 1000 + 500 = 1500.
  const describe::GPUInfo& g2 = *info.GpuMap.at(2);
  EXPECT_EQ(g0.Id, 0u);
  EXPECT_EQ(g0.TotalMemory, 1000u);
  EXPECT_EQ(g0.AllocatedMemory, 100u);
  ASSERT_EQ(g0.Instances.size(), 1u);
  EXPECT_EQ(g2.Id, 2u);
  EXPECT_EQ(g2.TotalMemory, 4000u);
  EXPECT_EQ(g2.AllocatedMemory, 1500u);
  ASSERT_EQ(g2.Instances.size(), 2u);
  EXPECT_EQ(g2.Instances[1]->GetUUID(), "cccccccccccc");
  // One Init/Shutdown pair for the node, one for each GPU kept, one after the other.
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"Init", "DeviceGetCount", "handle 0", "memory 0", "handle 1",
                                                 "memory 1", "handle 2", "memory 2", "Shutdown", "Init", "handle 0",
                                                 "memory 0", "Shutdown", "Init", "handle 2", "memory 2", "Shutdown"}));
  EXPECT_NE(logText->str().find("msg=\"GPU count: 3\""), std::string::npos);
  EXPECT_NE(logText->str().find("msg=\"GPU2 memory info: {Total:4000 Used:1}\""), std::string::npos) << logText->str();
}

TEST_F(Describe, GpuWithoutInstances) {
  lib.totals = {1000};
  module.addGpu(0);
  auto node = describer()->DescribeNode();
  ASSERT_TRUE(node.ok());
  const describe::GPUInfo& g0 = *(*node)->GetInfo().GpuMap.at(0);
  // An empty directory is enough to keep a GPU; it then counts with no instances and nothing
  // allocated.
  EXPECT_EQ(g0.AllocatedMemory, 0u);
  EXPECT_TRUE(g0.Instances.empty());
}

TEST_F(Describe, NodeFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeLibrary&)> script;
    std::string want;
    bool initOnly;  // no Shutdown after a failed Init
  };
  const std::string f = "scripted failure";
  // The prefix tells which step failed. The node step asks for the memory of GPU 0 and then GPU 1,
  // so in the last case the third query is the first one of the GPU's own step, and the message
  // names device 0 again but speaks of the gpu instance.
  const Case cases[] = {
      {"no devices", [](FakeLibrary& l) { l.totals.clear(); }, "failed to create node instance: no devices found",
       false},
      {"init", [](FakeLibrary& l) { l.initError = FakeLibrary::refusal(); },
       "failed to create node instance: error initializing QZML: " + f, true},
      {"count", [](FakeLibrary& l) { l.countError = FakeLibrary::refusal(); },
       "failed to create node instance: error getting device count: " + f, false},
      {"memory of GPU 1", [](FakeLibrary& l) { l.noMemory = {1}; },
       "failed to create node instance: error getting memory info for device 1: error getting memory info for "
       "device 1: " +
           f,
       false},
      {"handle of GPU 1", [](FakeLibrary& l) { l.noHandle = {1}; },
       "failed to create node instance: error getting memory info for device 1: error getting device handle for "
       "device 1: " +
           f,
       false},
      {"memory in the GPU's own step", [](FakeLibrary& l) { l.failMemoryFromQuery = 2; },
       "failed to create gpu instance: error getting memory info for device 0: error getting memory info for "
       "device 0: " +
           f,
       false},
  };
  module.addGpu(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for every case clears both the scripted failure and the recorded calls,
    // which are checked below.
    lib = FakeLibrary{};
    lib.totals = {1000, 2000};
    c.script(lib);
    auto node = describer()->DescribeNode();
    ASSERT_FALSE(node.ok());
    EXPECT_EQ(node.error().text(), c.want);
    if (c.initOnly) {
      EXPECT_EQ(lib.calls, std::vector<std::string>{"Init"});
    } else {
      // Once Init has succeeded, an error on any of these paths must still end in Shutdown, or the
      // library would stay initialized.
      EXPECT_EQ(lib.calls.back(), "Shutdown");
    }
  }
}

TEST_F(Describe, ListingFailurePassesUnchanged) {
  lib.totals = {1000};
  t.root.writeFile("/proc/sgpu_km/0", "");  // there, but no directory
  auto node = describer()->DescribeNode();
  ASSERT_FALSE(node.ok());
  // Unlike the library failures above, this error arrives without any added context.
  EXPECT_EQ(node.error().text(), "open /proc/sgpu_km/0: " + sysErrorText(ENOTDIR));
}

TEST_F(Describe, GpuOfTheOption) {
  lib.totals = {1000, 2000};
  // Picks the second GPU, the one with a total of 2000. The library knows it, but the module has
  // no directory for it yet, so the first call fails on the stat.
  option.GPUIndex = 1;
  auto gpu = describer()->DescribeGPU();
  ASSERT_FALSE(gpu.ok());
  EXPECT_EQ(gpu.error().text(), "stat /proc/sgpu_km/1: " + sysErrorText(ENOENT));

  // With the directory in place the same option succeeds.
  module.addGpu(1);
  module.addInstance(1, "aaaaaaaaaaaa", 1, 300, "x", 1);
  gpu = describer()->DescribeGPU();
  ASSERT_TRUE(gpu.ok()) << gpu.error().text();
  EXPECT_EQ((*gpu)->GetInfo().Id, 1u);
  EXPECT_EQ((*gpu)->GetInfo().TotalMemory, 2000u);
  EXPECT_EQ((*gpu)->GetInfo().AllocatedMemory, 300u);
}

}  // namespace
