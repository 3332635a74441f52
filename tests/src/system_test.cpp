// The System object over the host-only backend on a simulated node.
#include <cstring>
#include <string>

#include "sim/node.h"
#include "src/system.h"
#include "tests/src/fake_library_backend.h"

namespace {

using fakebackend::LogCapture;

// One library on the default backend for the length of a test.
class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitSystem(lib, &system), QZML_SUCCESS);
    }
    // After the shutdown no live library may remain, so that the next test's init starts from
    // nothing.
    void TearDown() override {
        EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
        EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
    }
    // Copies by count, so zero bytes stay visible in comparisons; n may be at most 16, the size of
    // `buf`.
    std::string buffer(size_t n = 16) const { return std::string(buf, n); }

    qzsim::Node node;
    QzmlLibrary *lib = nullptr;
    QzmlSystem *system = nullptr;
    char buf[16];
};

TEST_F(SystemTest, DriverVersionNeedsRoomForItsTerminator) {
    node.driverVersion("package version: 1.2.3\n");
    std::memset(buf, 'x', sizeof buf);
    // "1.2.3" has five characters and needs six bytes. A refused call must leave the buffer as it
    // was.
    EXPECT_EQ(qzmlSystemGetDriverVersion(system, buf, 5), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(buffer(), std::string(16, 'x'));
    EXPECT_EQ(qzmlSystemGetDriverVersion(system, buf, 6), QZML_SUCCESS);
    EXPECT_EQ(buffer(), std::string("1.2.3\0xxxxxxxxxx", 16));
    // The buffer is not refilled: its last ten bytes are still 'x', so the zeros expected next
    // show that the call clears up to the given length.
    EXPECT_EQ(qzmlSystemGetDriverVersion(system, buf, 16), QZML_SUCCESS);
    EXPECT_EQ(buffer(), std::string("1.2.3\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST_F(SystemTest, UndeterminableDriverVersionIsUnknownErrorAndLogged) {
    node.remove("/proc/driver/vesk/version");
    std::memset(buf, 'x', sizeof buf);
    LogCapture log;
    EXPECT_EQ(qzmlSystemGetDriverVersion(system, buf, sizeof buf), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(buffer(), std::string(16, 'x'));
    auto lines = log.take();
    // Stops the test here when nothing was logged, because back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("E ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("Consuming mv with error, state =  1 "), std::string::npos) << lines.back();
}

TEST_F(SystemTest, ProcessNames) {
    // The explicit length, 13 + 1 + 6 + 1 = 21, keeps the zero bytes between the arguments. The
    // name ends at the first of them, so 14 bytes suffice and 13 do not.
    node.process(4242, std::string("/usr/bin/tool\0--flag\0", 21));
    // An empty command line is a success with an empty name, which fits in one byte.
    node.process(4243, "");
    node.process(4245, "secret\0", false);
    node.view()->mapRoot("/proc/4246");  // no such process
    struct Case {
        uint32_t pid;
        uint32_t length;
        QzmlReturn code;
        std::string expected;  // the whole buffer afterwards
    } cases[] = {
        {4242, 14, QZML_SUCCESS, std::string("/usr/bin/tool\0xx", 16)},
        {4242, 13, QZML_ERROR_INSUFFICIENT_SIZE, std::string(16, 'x')},
        {4243, 1, QZML_SUCCESS, std::string("\0xxxxxxxxxxxxxxx", 16)},
        {4245, 16, QZML_ERROR_NO_PERMISSION, std::string(16, 'x')},
        {4246, 16, QZML_ERROR_NOT_FOUND, std::string(16, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pid);
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(qzmlSystemGetProcessName(system, c.pid, buf, c.length), c.code);
        EXPECT_EQ(buffer(), c.expected);
    }
}

TEST(SystemObject, BackendGoneGivesUnknownError) {
    auto backend = qzml::makeHostOnlyBackend();
    qzml::System system(backend);
    // The System does not keep its backend alive, so dropping this pointer leaves it without one.
    backend.reset();
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_EQ(system.getDriverVersion(&code), "");
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
    // Reset so that the error checked next can only come from the second call.
    code = QZML_SUCCESS;
    EXPECT_EQ(system.getProcessName(1, &code), "");
    EXPECT_EQ(code, QZML_ERROR_UNKNOWN);
}

}  // namespace
