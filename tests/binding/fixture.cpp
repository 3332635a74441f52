/*
 * Puts the binding in a known state around each BindingTest and links the test to the fake library
 * behind it. SetUp starts over a temporary root and names the complete fake; Init later opens the
 * same path, so test and binding share one script and log. TearDown closes only the binding's
 * side.
 */
#include "tests/binding/fixture.h"

#include <dlfcn.h>

#include <map>

#include "binding/qzml/lib.h"

namespace bindtest {

namespace {

// Whatever test runs first, the binding never starts on the machine's own
// tree.
class EmptyStart : public ::testing::Environment {
 public:
  void SetUp() override { qzbind::qzml::Start(std::make_shared<qztk::FileSystem>(root_.dir())); }

 private:
  qztk::testing::TempRoot root_;
};

// Registration happens during static initialisation, before any test runs; GoogleTest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const kEmptyStart = ::testing::AddGlobalTestEnvironment(new EmptyStart);

}  // namespace

FakeControl& fakeAt(const char* path) {
  static std::map<std::string, FakeControl*> opened;
  auto it = opened.find(path);
  if (it != opened.end()) return *it->second;
  // This handle is never closed, which keeps the cached control pointers valid after the binding
  // unloads.
  void* h = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (h == nullptr) throw std::runtime_error(dlerror());
  auto fn = reinterpret_cast<FakeControlFn>(dlsym(h, "qzfakeControl"));
  if (fn == nullptr) throw std::runtime_error("no qzfakeControl in " + std::string(path));
  FakeControl* c = fn();
  opened.emplace(path, c);
  return *c;
}

void BindingTest::SetUp() {
  fs = std::make_shared<qztk::FileSystem>(root.dir());
  restart();
  use(QZFAKE_FULL);
}

void BindingTest::TearDown() { (void)qzbind::qzml::detail::close(); }

FakeControl& BindingTest::use(const char* path) {
  qzbind::qzml::detail::setLibraryName(path);
  fake = &fakeAt(path);
  fake->reset();
  return *fake;
}

void BindingTest::restart() { qzbind::qzml::Start(fs); }

void BindingTest::initOk() {
  qztk::Error err = qzbind::qzml::Init();
  ASSERT_FALSE(err) << err.text();
  // Drops the calls Init made but keeps the script.
  fake->calls.clear();
}

}  // namespace bindtest
