// The raw call layer: the symbol check before every call, the C function of
// the member's own name, codes unchanged, text arguments zero-terminated.
#include <gmock/gmock.h>

#include <cstring>
#include <tuple>

#include "binding/qzml/raw.h"
#include "tests/binding/fixture.h"

namespace bindtest {
namespace {

namespace q = qzbind::qzml;
namespace raw = qzbind::qzml::raw;
using ::testing::ElementsAre;

// A member called with zero arguments (empty texts for text arguments).
template <class... P>
QzmlReturn callWithZeros(QzmlReturn (*member)(P...)) {
  return std::apply(member, std::tuple<P...>{});
}

struct Member {
  const char* name;
  QzmlReturn (*call)();
};

#define QZ_RAW_CALL(fn) {#fn, [] { return callWithZeros(raw::fn); }},
const Member kMembers[] = {
#include "binding/qzml/raw_calls.def"
};
#undef QZ_RAW_CALL

using RawLayer = BindingTest;

TEST_F(RawLayer, EveryMemberCallsTheFunctionOfItsOwnNameOnceAndReturnsItsCode) {
  initOk();
  for (const Member& m : kMembers) {
    fake->reset();
    fake->codes[m.name] = QZML_ERROR_IN_USE;
    EXPECT_EQ(m.call(), QZML_ERROR_IN_USE) << m.name;
    EXPECT_THAT(fake->names(), ElementsAre(m.name));
  }
}

TEST_F(RawLayer, WithoutALibraryEveryMemberAnswersNotSupported) {
  for (const Member& m : kMembers) EXPECT_EQ(m.call(), QZML_ERROR_NOT_SUPPORTED) << m.name;
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(RawLayer, WithoutALibraryNoOutArgumentIsTouched) {
  unsigned int count = 77;
  EXPECT_EQ(raw::qzmlLibraryCountDevice(nullptr, &count), QZML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 77u);
  char name[8];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(raw::qzmlDeviceGetName(nullptr, name, sizeof name), QZML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(std::string(name, sizeof name), "xxxxxxxx");
  auto* sentinel = reinterpret_cast<QzmlDevice*>(0x77);
  QzmlDevice* dev = sentinel;
  EXPECT_EQ(raw::qzmlLibraryInitDeviceByUuid(nullptr, "GPU-1", &dev), QZML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(dev, sentinel);
}

TEST_F(RawLayer, OnlyTheFunctionTheLibraryLacksIsNotSupported) {
  use(QZFAKE_NO_NAME);
  initOk();
  for (const Member& m : kMembers) {
    fake->reset();
    const bool missing = std::string(m.name) == "qzmlDeviceGetName";
    EXPECT_EQ(m.call(), missing ? QZML_ERROR_NOT_SUPPORTED : QZML_SUCCESS) << m.name;
    EXPECT_EQ(fake->calls.size(), missing ? 0u : 1u) << m.name;
  }
}

TEST_F(RawLayer, TextArgumentsReachTheLibraryZeroTerminated) {
  initOk();
  QzmlDevice* dev = nullptr;

  // Empty: a zero byte, never a null address.
  raw::qzmlLibraryInitDeviceByUuid(nullptr, "", &dev);
  const FakeCall* c = fake->last("qzmlLibraryInitDeviceByUuid");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->args[1], 0u);
  EXPECT_EQ(c->text, "");

  // Ending in a zero byte: that very text, not a copy.
  static const char withZero[] = "0000:3a:00.0";
  raw::qzmlLibraryInitDeviceByPciSbdf(nullptr, std::string_view(withZero, sizeof withZero), &dev);
  c = fake->last("qzmlLibraryInitDeviceByPciSbdf");
  EXPECT_EQ(c->args[1], reinterpret_cast<uintptr_t>(withZero));
  EXPECT_EQ(c->text, "0000:3a:00.0");

  // Any other: a terminated copy.
  const std::string name = "1g.10gb-abc";
  QzmlMpcConfiguration conf{};
  raw::qzmlDeviceGetMpcConfigurationByName(nullptr, std::string_view(name.data(), 4), &conf);
  c = fake->last("qzmlDeviceGetMpcConfigurationByName");
  EXPECT_NE(c->args[1], reinterpret_cast<uintptr_t>(name.data()));
  EXPECT_EQ(c->text, "1g.1");

  // A zero byte inside ends the text as the library sees it.
  raw::qzmlLibraryInitDeviceByUuid(nullptr, std::string_view("ab\0cd", 5), &dev);
  EXPECT_EQ(fake->last("qzmlLibraryInitDeviceByUuid")->text, "ab");
}

}  // namespace
}  // namespace bindtest
