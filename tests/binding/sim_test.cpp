// The binding over the sim build of the library: a node of simulated GPUs
// answers through the typed operations as it answers the C functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "binding/qzml/lib.h"
#include "binding/qzml/qzml.h"
#include "internal/testing/temp_root.h"
#include "sim/libqzml_sim/sim_attach.h"

namespace {

namespace q = qzbind::qzml;

// The suite holds a library handle of its own from SetUpTestSuite and never closes it, so the
// library and its statics, the simulated node among them, outlive each Shutdown of the binding.
// That is why a test must attach its node and TearDown must take it away again.
class SimBinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib = dlopen(QZ_SIM_LIBRARY, RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    attach = reinterpret_cast<QzsimAttachFn>(dlsym(lib, "qzsimAttach"));
    detach = reinterpret_cast<QzsimDetachFn>(dlsym(lib, "qzsimDetach"));
  }
  void SetUp() override {
    // dlsym answers null for a missing symbol, and the set-up of the suite checks the library
    // handle alone, so both pointers are checked here before a test calls through them.
    ASSERT_NE(attach, nullptr);
    ASSERT_NE(detach, nullptr);
    q::Start(std::make_shared<qztk::FileSystem>(root.dir()));
    q::detail::setLibraryName(QZ_SIM_LIBRARY);
  }
  // A test that stops at a failed ASSERT leaves the binding initialised, so it is closed here
  // before the node goes. Without the detach, the node would still be there when the next test
  // attaches its own.
  void TearDown() override {
    (void)q::detail::close();
    detach();
  }
  // The cast is unchecked: F must be the type of the very function named. Callers take it with
  // decltype from the header's declaration, which needs no link to the library.
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }

  static inline void* lib = nullptr;
  static inline QzsimAttachFn attach = nullptr;
  static inline QzsimDetachFn detach = nullptr;
  qztk::testing::TempRoot root;
};

TEST_F(SimBinding, TheNodesGpusAnswerAsTheyDoThroughTheCFunctions) {
  ASSERT_EQ(attach(3), 0);
  ASSERT_FALSE(q::Init());

  // The same library, asked directly.
  auto init = fn<decltype(&qzmlLibraryInit)>("qzmlLibraryInit");
  auto shutDown = fn<decltype(&qzmlLibraryShutDown)>("qzmlLibraryShutDown");
  auto byIndex = fn<decltype(&qzmlLibraryInitDeviceByIndex)>("qzmlLibraryInitDeviceByIndex");
  auto getName = fn<decltype(&qzmlDeviceGetName)>("qzmlDeviceGetName");
  auto getUuid = fn<decltype(&qzmlDeviceGetUUID)>("qzmlDeviceGetUUID");
  QzmlLibrary* direct = nullptr;
  // The direct calls run on a library object of their own, which is shut down before the
  // binding's.
  ASSERT_EQ(init(&direct), QZML_SUCCESS);

  auto count = q::DeviceGetCount();
  ASSERT_FALSE(count.err) << count.err.text();
  ASSERT_EQ(count.value, 3u);
  for (uint32_t i = 0; i < count.value; ++i) {
    auto dev = q::DeviceGetHandleByIndex(i);
    ASSERT_FALSE(dev.err) << dev.err.text();
    QzmlDevice* handle = nullptr;
    ASSERT_EQ(byIndex(direct, i, &handle), QZML_SUCCESS);
    // Handles can be compared because both sides talk to the one loaded copy of the library.
    EXPECT_EQ(dev.value.handle(), handle);

    char name[32] = {};
    char uuid[48] = {};
    ASSERT_EQ(getName(handle, name, sizeof name), QZML_SUCCESS);
    ASSERT_EQ(getUuid(handle, uuid, sizeof uuid), QZML_SUCCESS);
    EXPECT_EQ(q::DeviceGetName(dev.value).value, name);
    EXPECT_EQ(q::DeviceGetUUID(dev.value).value, uuid);
    EXPECT_EQ(q::DeviceGetIndex(dev.value).value, i);
    auto mem = q::DeviceGetMemoryInfo(dev.value);
    EXPECT_FALSE(mem.err) << mem.err.text();
    EXPECT_GT(mem.value.total, 0u);
    EXPECT_LE(mem.value.used, mem.value.total);
    auto byUuid = q::DeviceGetHandleByUUID(uuid);
    EXPECT_EQ(byUuid.value.handle(), handle);
  }
  EXPECT_EQ(q::SystemGetQZMLVersion().value, "2.1.0");
  // With three GPUs the indexes run from 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(q::DeviceGetHandleByIndex(3).err.text(), "not found");
  EXPECT_EQ(q::DeviceGetHandleByPciSbdf("").err.text(), "invalid argument");

  ASSERT_EQ(shutDown(direct), QZML_SUCCESS);
  ASSERT_FALSE(q::Shutdown());
}

// One attach serves both rounds, as the suite's own handle keeps the library loaded between them.
TEST_F(SimBinding, TwoPairsOfInitAndShutdownInOneProcess) {
  ASSERT_EQ(attach(2), 0);
  for (int pair = 0; pair < 2; ++pair) {
    ASSERT_FALSE(q::Init()) << pair;
    EXPECT_EQ(q::DeviceGetCount().value, 2u) << pair;
    ASSERT_FALSE(q::Shutdown()) << pair;
    EXPECT_EQ(q::DeviceGetCount().err.text(), "not supported") << pair;
  }
}

}  // namespace
