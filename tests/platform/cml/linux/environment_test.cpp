/*
 * Tests how Environment finds the driver version, the driver mode and the name of a process. The
 * version comes from a procfs file if that can be parsed, and otherwise from up to four package
 * queries, which stop at the first answer. A qzsim::Node stands in for the files and for the
 * program runner, and records the commands asked for. One test installs a real ProgramRunner
 * through installHost instead, to check its time limit with an actual shell.
 */
#include "platform/cml/linux/environment.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <memory>

#include "platform/cml/linux/host.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::Environment;

// Both package names are tried with dpkg before rpm is used. The length of the prefix that was run
// tells which query answered.
const std::vector<std::string> kQueryOrder = {"dpkg -s vesk", "dpkg -s vesk_all-in-one", "rpm -qi vesk",
                                              "rpm -qi vesk_all-in-one"};

TEST(DriverVersion, FromTheVersionFileWithoutPackageQueries) {
    qzsim::Node node;
    // The value is the text after the colon with blanks and newline trimmed. A usable file value
    // means no package program is started.
    node.driverVersion("package version: 1.2.3 \n");
    auto r = Environment().getDriverVersion();
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value, "1.2.3");
    EXPECT_TRUE(node.runner().calls().empty());
}

TEST(DriverVersion, FileWithoutColonLogsAndFallsBack) {
    qzsim::Node node;
    node.driverVersion("1.2.3");
    qztest::LogCapture log;
    auto r = Environment().getDriverVersion();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(r.value, "");
    // take() without a level returns all lines in logging order, so the warning about the fallback
    // must follow the parse error.
    auto lines = log.take();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "I getDriverVersionFromFile >> driver package version read from file value is  1.2.3 ",
                         "E getDriverVersionFromFile >> Failed to parse version, no colon found in \" 1.2.3 \", "
                         "the correct format is \"package version:x.x.x\" ",
                         "W getDriverVersion >> get driver package version from file failed, use deb/rpm command for "
                         "a try ",
                     }));
    EXPECT_EQ(node.runner().commandLines(), kQueryOrder);
}

TEST(DriverVersion, NothingAfterTheColonFallsBackWithoutColonError) {
    qzsim::Node node;
    // A colon with nothing behind it leaves an empty version, which is no parse error but still
    // not an answer. The third query supplies the version, and the fourth is not run.
    node.driverVersion("package version:\n");
    node.runner().answer({"rpm", "-qi", "vesk"}, "Name        : vesk\nVersion     : 3.4.5\nRelease     : 1\n");
    qztest::LogCapture log;
    auto r = Environment().getDriverVersion();
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value, "3.4.5");
    EXPECT_TRUE(log.take('E').empty());
    EXPECT_EQ(node.runner().commandLines(), std::vector<std::string>(kQueryOrder.begin(), kQueryOrder.begin() + 3));
}

TEST(DriverVersion, NoFileNoPackageIsFailureAfterFourQueries) {
    qzsim::Node node;
    node.remove("/proc/driver/vesk/version");
    auto r = Environment().getDriverVersion();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(r.value, "");
    auto calls = node.runner().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(node.runner().commandLines(), kQueryOrder);
    // The program to start is given by absolute path, while the argument list used for kQueryOrder
    // begins with the bare name.
    EXPECT_EQ(calls[0].program, "/usr/bin/dpkg");
    EXPECT_EQ(calls[1].program, "/usr/bin/dpkg");
    EXPECT_EQ(calls[2].program, "/usr/bin/rpm");
    EXPECT_EQ(calls[3].program, "/usr/bin/rpm");
}

// The value ends at the first hyphen or underscore: 2.1.0-1 and 2.1.0_3-7 both become 2.1.0. The
// calls column is the position of the answering query in kQueryOrder, or 4 when none answers.
TEST(DriverVersion, PackageLines) {
    // The length matters: 199 characters fill the first piece exactly, so the second begins with
    // Version. With 198, the V would end the first piece and the key would not be found.
    const std::string longLine(199, 'x');
    const struct {
        std::vector<std::string> argv;
        std::string output;
        std::string version;
        size_t calls;
    } cases[] = {
        {{"dpkg", "-s", "vesk"}, "Package: vesk\nStatus: install ok installed\nVersion: 2.1.0-1\n", "2.1.0", 1},
        {{"dpkg", "-s", "vesk_all-in-one"}, "Version: 2.1.0_3-7\n", "2.1.0", 2},
        {{"dpkg", "-s", "vesk"}, "Version: 2.1.0\n", "2.1.0", 1},
        {{"rpm", "-qi", "vesk_all-in-one"}, "Version     : 4.0.1\n", "4.0.1", 4},
        // The key is compared over its own length.
        {{"dpkg", "-s", "vesk"}, "Versionx: 5.0-2\n", "5.0", 1},
        // Output is read in pieces of 199 characters, each tested as a line.
        {{"dpkg", "-s", "vesk"}, longLine + "Version: 7.7.7-1\n", "7.7.7", 1},
        // An empty answer counts as no answer.
        {{"dpkg", "-s", "vesk"}, "", "", 4},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.remove("/proc/driver/vesk/version");
        node.runner().answer(c.argv, c.output);
        auto r = Environment().getDriverVersion();
        EXPECT_EQ(r.value, c.version) << c.output;
        EXPECT_EQ(r.state, c.version.empty() ? qzmp::QZMP_FAILURE : qzmp::QZMP_OK) << c.output;
        EXPECT_EQ(node.runner().calls().size(), c.calls) << c.output;
    }
}

TEST(DriverVersion, RunCommandReturnsTheWholeMatchingLine) {
    qzsim::Node node;
    node.runner().answer({"dpkg", "-s", "vesk"}, "Package: vesk\nVersion: 2.1.0-1\nVersion: 9\n");
    // The first matching line comes back uncut, with its key and newline; taking the version out
    // of it is left to the caller. A key that is not found and a program without an answer both
    // give an empty string.
    EXPECT_EQ(Environment().runCommandGetValue("/usr/bin/dpkg", {"dpkg", "-s", "vesk"}, "Version"),
              "Version: 2.1.0-1\n");
    EXPECT_EQ(Environment().runCommandGetValue("/usr/bin/dpkg", {"dpkg", "-s", "vesk"}, "Missing"), "");
    EXPECT_EQ(Environment().runCommandGetValue("/usr/bin/rpm", {"rpm", "-qi", "vesk"}, "Version"), "");
}

// A package program that writes its version and then never ends is ended at
// the runner's bound, and what it wrote counts for nothing; one that ends
// within it answers.  The bound passes on the runner's clock, which runs a
// second ahead at each reading, so that the first program's bound passes
// after a few reads and no one waits for it.
std::chrono::steady_clock::time_point fastClock() {
    // The counter is static because the runner takes a plain function pointer, which can carry no
    // state. Successive readings lie at least one second apart, so a 1500 ms bound set at the
    // first reading has passed by the third.
    static std::atomic<int64_t> readings{0};
    return std::chrono::steady_clock::now() + std::chrono::seconds(++readings);
}

TEST(DriverVersion, PackageProgramPastTheBoundAnswersNothing) {
    qzmp::linux_::detail::installHost(
        {nullptr, nullptr, std::make_shared<qzmp::linux_::ProgramRunner>(std::chrono::milliseconds(1500), &fastClock)});
    // exec replaces the shell with sleep, so the process that is ended is the sleeping one and no
    // child is left behind.
    EXPECT_EQ(
        Environment().runCommandGetValue("/bin/sh", {"sh", "-c", "echo Version: 2.1.0-1; exec sleep 1000"}, "Version"),
        "");
    // The host is shared by later Environment objects, so the short-bound runner has to be taken
    // out again. The check above is an EXPECT, not an ASSERT, so this line is reached even if it
    // fails.
    qzmp::linux_::detail::installHost({});
    EXPECT_EQ(Environment().runCommandGetValue("/bin/sh", {"sh", "-c", "echo Version: 2.1.0-1"}, "Version"),
              "Version: 2.1.0-1\n");
}

// The trimmed content is compared as text, not as a number: " 1\n" means guest mode, but 01 is
// unknown. Unknown or empty content is still QZMP_OK, since the file could be read.
TEST(DriverMode, Texts) {
    const struct {
        const char *text;
        qzmp::DriverMode mode;
    } cases[] = {
        {"-1\n", qzmp::DRIVER_MODE_MINUS_ONE}, {"0\n", qzmp::DRIVER_MODE_ZERO},  {" 1\n", qzmp::DRIVER_MODE_GUEST},
        {"1", qzmp::DRIVER_MODE_GUEST},        {"2", qzmp::DRIVER_MODE_UNKNOWN}, {"01\n", qzmp::DRIVER_MODE_UNKNOWN},
        {"", qzmp::DRIVER_MODE_UNKNOWN},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.driverMode(c.text);
        auto r = Environment().getDriverMode();
        EXPECT_EQ(r.state, qzmp::QZMP_OK) << '"' << c.text << '"';
        EXPECT_EQ(r.value, c.mode) << '"' << c.text << '"';
    }
}

TEST(DriverMode, MissingParameterIsState8) {
    qzsim::Node node;
    node.remove("/sys/module/qzgpu/parameters/qzgpu_driver_mode");
    qztest::LogCapture log;
    auto r = Environment().getDriverMode();
    EXPECT_EQ(r.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_EQ(r.value, qzmp::DRIVER_MODE_UNKNOWN);
    auto errors = log.take('E');
    // The first line comes from the layer that reads the file. The size check has to be an ASSERT
    // because the next line indexes the second entry.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "E getDriverMode >> read from  /sys/module/qzgpu/parameters/qzgpu_driver_mode  failed ");
}

TEST(DriverMode, LogsTheContent) {
    qzsim::Node node;
    node.driverMode("1\n");
    qztest::LogCapture log;
    Environment().getDriverMode();
    // The content is logged before trimming, so its newline shows up in the expected line.
    EXPECT_EQ(log.take('I'),
              (std::vector<std::string>{
                  "I getDriverMode >> get  /sys/module/qzgpu/parameters/qzgpu_driver_mode  content is  1\n "}));
}

TEST(ProcessName, Cases) {
    qzsim::Node node;
    // The length 21 is passed because the text has a NUL inside: 13 characters of path, a NUL, 6
    // of flag, and a NUL. Without it the string would end after the path and the cut at the first
    // NUL would go untested.
    node.process(4242, std::string("/usr/bin/tool\0--flag\0", 21));
    node.process(4243, "");
    node.process(4244, " spaced name \0", true);
    node.process(4245, "secret\0", false);
    // Mapping the path keeps the lookup inside the simulated tree. Otherwise it could reach the
    // real procfs, where a process with this number may exist.
    node.view()->mapRoot("/proc/4246");  // a process that does not exist
    qztest::LogCapture log;

    // An empty command line is a success with an empty name, and blanks inside the first word are
    // kept. A process that may not be read is a warning, a missing one an error.
    const struct {
        uint32_t pid;
        qzmp::QzmpReturn state;
        std::string name;
    } cases[] = {
        {4242, qzmp::QZMP_OK, "/usr/bin/tool"}, {4243, qzmp::QZMP_OK, ""},
        {4244, qzmp::QZMP_OK, " spaced name "}, {4245, qzmp::QZMP_NO_PERMISSION, ""},
        {4246, qzmp::QZMP_NOT_FOUND, ""},
    };
    Environment env;
    for (const auto &c : cases) {
        auto r = env.getProcessName(c.pid);
        EXPECT_EQ(r.state, c.state) << c.pid;
        EXPECT_EQ(r.value, c.name) << c.pid;
    }
    EXPECT_EQ(log.take(), (std::vector<std::string>{"W getProcessName >> no permission to read  4245 ",
                                                    "E getProcessName >> pid  4246  not found "}));
}

TEST(ProcessName, OwnProcessThroughTheRealProcfs) {
    qzsim::Node node;
    auto r = Environment().getProcessName(static_cast<uint32_t>(getpid()));
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    // The first word of the command line: the program as it was started.
    EXPECT_EQ(r.value, program_invocation_name);
}

}  // namespace
