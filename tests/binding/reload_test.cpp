// Unloading and loading the library again: pairs of Init and Shutdown in a
// process in which nothing but the binding ever opens the library, so every
// Shutdown really unloads it and the next Init meets its statics afresh.
// The sim build is found by name through the loader's search path, which
// CTest sets, as it runs the test in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding/qzml/lib.h"
#include "binding/qzml/qzml.h"
#include "internal/testing/temp_root.h"
#include "sim/libqzml_sim/sim_attach.h"

namespace {

namespace q = qzbind::qzml;

constexpr char kLibrary[] = "libqzml_sim.so";

// Whether the library is in the process now; asking opens nothing.
bool resident() {
  void* handle = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(Reload, EveryPairOfInitAndShutdownUnloadsTheLibraryAndTheNextStartsAfresh) {
  // CTest runs every test in a process of its own; run with the other tests of
  // this executable, the library may already have been opened by one of them.
  if (resident()) GTEST_SKIP() << kLibrary << " was opened before this test: run it on its own";
  qztk::testing::TempRoot root;
  q::Start(std::make_shared<qztk::FileSystem>(root.dir()));
  q::detail::setLibraryName(kLibrary);
  ASSERT_FALSE(resident());

  constexpr int kPairs = 3;
  std::string uuid;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE(pair);
    // The simulated node is attached through the binding's own handle before
    // Init, whose load then finds the library open.  The node lives in the
    // library's statics: a node left from the pair before refuses the attach.
    ASSERT_FALSE(q::detail::load());
    void* attach = nullptr;
    ASSERT_FALSE(q::detail::lookup("qzsimAttach", &attach));
    ASSERT_EQ(reinterpret_cast<QzsimAttachFn>(attach)(2), 0);

    ASSERT_FALSE(q::Init());
    auto count = q::DeviceGetCount();
    ASSERT_FALSE(count.err) << count.err.text();
    EXPECT_EQ(count.value, 2u);
    auto device = q::DeviceGetHandleByIndex(1);
    ASSERT_FALSE(device.err) << device.err.text();
    auto id = q::DeviceGetUUID(device.value);
    ASSERT_FALSE(id.err) << id.err.text();
    ASSERT_FALSE(id.value.empty());
    if (pair == 0) uuid = id.value;
    EXPECT_EQ(id.value, uuid);

    // The last reference goes: the loader drops the library and its node.
    ASSERT_FALSE(q::Shutdown());
    EXPECT_FALSE(q::detail::loaded());
    ASSERT_FALSE(resident());
  }
}

}  // namespace
