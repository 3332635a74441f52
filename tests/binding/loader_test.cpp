// Loading and unloading the library, the symbol check and the error texts.
#include <gmock/gmock.h>

#include "binding/qzml/lib.h"
#include "tests/binding/fixture.h"

namespace bindtest {
namespace {

namespace q = qzbind::qzml;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Loader = BindingTest;

// The name replaces the fake chosen in SetUp, so Init fails at opening. The loader's own message
// must follow the binding's prefix.
TEST_F(Loader, WithoutTheLibraryInitSaysWhatTheLoaderSaid) {
  q::detail::setLibraryName("libqzml_absent_here.so");
  q::Error err = q::Init();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.text(), StartsWith("error opening libqzml_absent_here.so: "));
  EXPECT_THAT(err.text(), HasSubstr("libqzml_absent_here.so: cannot open shared object file"));
  EXPECT_FALSE(q::detail::loaded());
  // Nothing else needs the library to answer.
  EXPECT_EQ(q::DeviceGetCount().err.text(), "not supported");
}

TEST_F(Loader, InitStartsTheLibraryAndKeepsBothHandlesForTheLaterCalls) {
  fake->values["qzmlLibraryInit"] = 0x1234;
  fake->values["qzmlLibraryInitSystem"] = 0x5678;
  ASSERT_FALSE(q::Init());
  EXPECT_TRUE(q::detail::loaded());
  EXPECT_THAT(fake->names(), ElementsAre("qzmlLibraryInit", "qzmlLibraryInitSystem"));
  // The system is requested with the library handle that the first call has just handed out.
  EXPECT_EQ(fake->calls[1].args[0], 0x1234u);

  fake->calls.clear();
  q::SystemGetQZMLVersion();
  q::SystemGetDriverVersion();
  q::DeviceGetCount();
  ASSERT_EQ(fake->calls.size(), 3u);
  // The two handles must not be swapped: the driver version goes to the system, 0x5678, while the
  // library version and device count go to the library, 0x1234.
  EXPECT_EQ(fake->calls[0].args[0], 0x1234u);
  EXPECT_EQ(fake->calls[1].args[0], 0x5678u);
  EXPECT_EQ(fake->calls[2].args[0], 0x1234u);
}

// Opening succeeds and only the entry point is absent, so this error must be distinct from the
// not-loaded one. The library remains loaded until TearDown closes it.
TEST_F(Loader, ALibraryWithoutItsInitialisationIsAVersionMismatchAndStaysLoaded) {
  use(QZFAKE_NO_INIT);
  q::Error err = q::Init();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.text(), StartsWith("QZML version mismatch detected: "));
  EXPECT_THAT(err.text(), HasSubstr("qzmlLibraryInit"));
  EXPECT_FALSE(err.is(q::ErrLibraryNotLoaded()));
  EXPECT_TRUE(q::detail::loaded());
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Loader, AFunctionTheLibraryLacksIsNotSupportedAndTheOthersStillWork) {
  use(QZFAKE_NO_NAME);
  initOk();
  // The explicit length of 6 keeps the zero byte in the script; built from the literal alone, the
  // string would stop before it.
  fake->texts["qzmlDeviceGetUUID"] = std::string("GPU-1\0", 6);
  fake->texts["qzmlDeviceGetName"] = std::string("never\0", 6);
  q::Device dev(reinterpret_cast<QzmlDevice*>(0xD000));
  auto name = q::DeviceGetName(dev);
  EXPECT_EQ(name.err.text(), "not supported");
  EXPECT_EQ(name.value, "");
  auto uuid = q::DeviceGetUUID(dev);
  EXPECT_FALSE(uuid.err);
  EXPECT_EQ(uuid.value, "GPU-1");
  EXPECT_THAT(fake->names(), ElementsAre("qzmlDeviceGetUUID"));
}

// A symbol lookup gives a null address both for a missing symbol and for one defined at zero, and
// the binding has to refuse both instead of calling address zero.
TEST_F(Loader, AFunctionAtAddressZeroCountsAsMissing) {
  use(QZFAKE_NULL_NAME);
  initOk();
  // lookup returns an error, so true means that the symbol is not usable.
  EXPECT_TRUE(q::detail::lookup("qzmlDeviceGetName"));
  EXPECT_FALSE(q::detail::lookup("qzmlDeviceGetUUID"));
  EXPECT_EQ(q::DeviceGetName(q::Device(reinterpret_cast<QzmlDevice*>(0xD000))).err.text(), "not supported");
  EXPECT_TRUE(fake->calls.empty());
}

// The script and log outlive the unload because fakeAt holds the library open, which is why the
// calls of both rounds appear in one list. Entries 2 and 5 are the shutdowns, each with the handle
// of its own round.
TEST_F(Loader, InitAfterShutdownLoadsAgainAndShutdownGivesBackTheNewestHandle) {
  fake->values["qzmlLibraryInit"] = 0x1111;
  ASSERT_FALSE(q::Init());
  ASSERT_FALSE(q::Shutdown());
  EXPECT_FALSE(q::detail::loaded());
  fake->values["qzmlLibraryInit"] = 0x2222;
  ASSERT_FALSE(q::Init());
  EXPECT_TRUE(q::detail::loaded());
  ASSERT_FALSE(q::Shutdown());
  EXPECT_THAT(fake->names(), ElementsAre("qzmlLibraryInit", "qzmlLibraryInitSystem", "qzmlLibraryShutDown",
                                         "qzmlLibraryInit", "qzmlLibraryInitSystem", "qzmlLibraryShutDown"));
  EXPECT_EQ(fake->calls[2].args[0], 0x1111u);
  EXPECT_EQ(fake->calls[5].args[0], 0x2222u);
  // Unloaded again: the stale handles reach nothing.
  fake->calls.clear();
  EXPECT_EQ(q::DeviceGetCount().err.text(), "not supported");
  EXPECT_TRUE(fake->calls.empty());
}

// Two Inits are undone by a single Shutdown: the binding is unloaded afterwards, and both the
// system call and the shutdown carry handles from the second Init.
TEST_F(Loader, ASecondInitOpensNothingAndKeepsOnlyTheNewHandles) {
  fake->values["qzmlLibraryInit"] = 0x1111;
  ASSERT_FALSE(q::Init());
  fake->values["qzmlLibraryInit"] = 0x2222;
  fake->values["qzmlLibraryInitSystem"] = 0x3333;
  ASSERT_FALSE(q::Init());
  EXPECT_THAT(fake->names(),
              ElementsAre("qzmlLibraryInit", "qzmlLibraryInitSystem", "qzmlLibraryInit", "qzmlLibraryInitSystem"));
  fake->calls.clear();
  q::SystemGetDriverVersion();
  ASSERT_FALSE(q::Shutdown());
  EXPECT_THAT(fake->names(), ElementsAre("qzmlSystemGetDriverVersion", "qzmlLibraryShutDown"));
  EXPECT_EQ(fake->calls[0].args[0], 0x3333u);
  EXPECT_EQ(fake->calls[1].args[0], 0x2222u);
  EXPECT_FALSE(q::detail::loaded());
}

TEST_F(Loader, ASecondShutdownIsNotSupportedAndCallsNothing) {
  initOk();
  ASSERT_FALSE(q::Shutdown());
  fake->calls.clear();
  EXPECT_EQ(q::Shutdown().text(), "not supported");
  EXPECT_TRUE(fake->calls.empty());
}

// The library is still in use when it refuses to shut down, so the binding must not unload it;
// TearDown does that here.
TEST_F(Loader, AFailedShutdownKeepsTheLibraryLoaded) {
  initOk();
  fake->codes["qzmlLibraryShutDown"] = QZML_ERROR_INVALID_ARGUMENT;
  EXPECT_EQ(q::Shutdown().text(), "invalid argument");
  EXPECT_TRUE(q::detail::loaded());
}

// The fake fills the handle cell even when it returns an error, so each failed Init below offers a
// new handle. The binding must go by the code and keep 0x1000 from the first Init.
TEST_F(Loader, AFailedInitialisationStoresNoHandle) {
  fake->values["qzmlLibraryInit"] = 0x1000;
  initOk();

  // A driver the library cannot work with: the system is not asked for.
  fake->codes["qzmlLibraryInit"] = QZML_ERROR_DRIVER_TOO_OLD;
  fake->values["qzmlLibraryInit"] = 0x3333;
  EXPECT_EQ(q::Init().text(), "driver too old");
  EXPECT_THAT(fake->names(), ElementsAre("qzmlLibraryInit"));

  // No System: the new library handle goes straight back.
  fake->reset();
  fake->values["qzmlLibraryInit"] = 0x4444;
  fake->codes["qzmlLibraryInitSystem"] = QZML_ERROR_UNKNOWN;
  EXPECT_EQ(q::Init().text(), "unknown error");
  EXPECT_THAT(fake->names(), ElementsAre("qzmlLibraryInit", "qzmlLibraryInitSystem", "qzmlLibraryShutDown"));
  EXPECT_EQ(fake->calls[2].args[0], 0x4444u);
  EXPECT_TRUE(q::detail::loaded());

  // Later calls still use the handle of the last Init that succeeded.
  fake->calls.clear();
  // The result does not matter here; the call is made to see which handle it carries.
  q::DeviceGetCount();
  EXPECT_EQ(fake->calls.at(0).args[0], 0x1000u);
}

// SetUp only names the library, so nothing is loaded yet. The sentinel is matched by identity
// through the wrapping, not by its text: a new error with the same words does not match.
TEST_F(Loader, TheSymbolCheckWithoutALibraryWrapsTheOneSentinel) {
  q::Error err = q::detail::lookup("qzmlDeviceGetName");
  EXPECT_EQ(err.text(), "error looking up qzmlDeviceGetName: library not loaded");
  EXPECT_TRUE(err.is(q::ErrLibraryNotLoaded()));
  EXPECT_FALSE(q::Error::make("library not loaded").is(q::ErrLibraryNotLoaded()));
}

// Codes without a text of their own, such as 11 and -1, are reported by number with their sign,
// while 999 has a fixed text. No library is needed, hence no fixture.
TEST(ToError, EveryCodeButZeroIsAnError) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "driver not loaded"},
      {2, "driver failure"},
      {3, "invalid argument"},
      {4, "not supported"},
      {5, "no permission"},
      {6, "insufficient size"},
      {7, "not found"},
      {8, "insufficient memory"},
      {9, "driver too old"},
      {10, "driver too new"},
      {999, "unknown error"},
      {11, "unexpected return code 11"},
      {12, "unexpected return code 12"},
      {-1, "unexpected return code -1"},
  };
  EXPECT_FALSE(q::ToError(0));
  for (const auto& c : cases) EXPECT_EQ(q::ToError(c.code).text(), c.text) << c.code;
}

}  // namespace
}  // namespace bindtest
