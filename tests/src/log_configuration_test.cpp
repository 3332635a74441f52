/*
 * Drives the C calls that set and read back the log configuration, and checks where log lines then
 * land: standard output, a file or a callback. A test fills a record with makeConfig, sets it,
 * logs one record per level through logAllLevels, then compares the captured output, the file's
 * lines and LineSink with what get() reports. The logger and LineSink's lines are shared by the
 * whole process, so the fixture resets them around each test, and several tests count on the
 * levels of 0 and the empty path that a reset leaves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "include/qzml.h"
#include "internal/testing/temp_root.h"
#include "tests/support/log_support.h"

namespace {

using qztest::LineSink;

// Zeroing the record first terminates a path shorter than the field and gives the reserved bytes a
// known value. A path that fills or exceeds the field is cut to its size and has no terminator, so
// the caller must keep it shorter, or expect the set to be refused.
QzmlLogConfiguration makeConfig(uint32_t console, uint32_t file, uint32_t callback, const std::string &path,
                                uint32_t maxLines, QzmlLogCallback fn) {
    QzmlLogConfiguration c;
    std::memset(&c, 0, sizeof c);
    c.consoleLevel = console;
    c.fileLevel = file;
    c.callbackLevel = callback;
    std::memcpy(c.filePath, path.data(), std::min(path.size(), sizeof c.filePath));
    c.maxLines = maxLines;
    c.callback = fn;
    return c;
}

class LogConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        qztest::resetLogger();
        LineSink::lines().clear();
    }
    // Runs before the fixture's members are destroyed, so the logger lets go of its file while the
    // temporary directory still exists.
    void TearDown() override { qztest::resetLogger(); }

    static QzmlLogConfiguration get() {
        QzmlLogConfiguration c;
        std::memset(&c, 0, sizeof c);
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
        // record can't do. The zeroed record keeps the later comparisons defined if the call
        // fails.
        EXPECT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
        return c;
    }
    // These numbers are the logger's own scale, not that of the configuration. Of the four
    // records, level 2 is held back by a target at INFO (4) and the other three pass; a target at
    // ERROR (2) takes a single one.
    static void logAllLevels() {
        for (uint32_t l = 2; l <= 5; ++l)
            qzsdk::LogRecord("f.cpp", l, "g", static_cast<qzsdk::LogLevel>(l)) << "level" << l;
    }
    qztk::testing::TempRoot dir;
};

TEST_F(LogConfiguration, NullPointers) {
    EXPECT_EQ(qzmlLogSetConfiguration(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLogGetConfiguration(nullptr), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(LogConfiguration, EachTargetFollowsItsOwnLevel) {
    std::string path = dir.host("lib.log");
    auto c = makeConfig(QZML_LOG_LEVEL_INFO, QZML_LOG_LEVEL_ERROR, QZML_LOG_LEVEL_OFF, path, 500, &LineSink::collect);
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);

    testing::internal::CaptureStdout();
    logAllLevels();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // info, warning, error
    EXPECT_EQ(out.find("level 2 "), std::string::npos);
    auto fileLines = qztest::readLines(path);
    ASSERT_EQ(fileLines.size(), 1u);
    EXPECT_NE(fileLines[0].find("] E/"), std::string::npos);
    // The callback is set but its level is OFF, so the level alone is enough to keep lines from
    // it.
    EXPECT_TRUE(LineSink::lines().empty());

    auto g = get();
    EXPECT_EQ(g.consoleLevel, 4u);
    EXPECT_EQ(g.fileLevel, 2u);
    EXPECT_EQ(g.callbackLevel, 0u);
    EXPECT_STREQ(g.filePath, path.c_str());
    EXPECT_EQ(g.maxLines, 500u);
    EXPECT_EQ(g.callback, &LineSink::collect);
}

TEST_F(LogConfiguration, BadLevelChangesNothing) {
    std::string path = dir.host("never.log");
    for (int which = 0; which < 3; ++which) {
        // Each round puts the value 5, one above INFO, into a single level and leaves the other
        // two valid, so a check missing for one target can't hide behind another's.
        auto c = makeConfig(which == 0 ? 5 : 4, which == 1 ? 5 : 4, which == 2 ? 5 : 4, path, 10, nullptr);
        EXPECT_EQ(qzmlLogSetConfiguration(&c), QZML_ERROR_INVALID_ARGUMENT);
    }
    // The levels are checked before the file is opened: a refused set must not even create it.
    EXPECT_FALSE(std::filesystem::exists(path));
    auto g = get();
    EXPECT_EQ(g.consoleLevel, 0u);
    EXPECT_EQ(g.filePath[0], '\0');
}

TEST_F(LogConfiguration, PathLength) {
    // 199 characters fit the field with their terminator; 200 do not.
    std::string base = dir.dir() + "/";
    // The temporary directory's path must be shorter than 199 characters; otherwise the unsigned
    // subtraction wraps and the string can't be built.
    std::string path199 = base + std::string(199 - base.size(), 'p');
    ASSERT_EQ(path199.size(), 199u);
    auto c = makeConfig(0, 2, 0, path199, 10, nullptr);
    EXPECT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    EXPECT_EQ(std::string(get().filePath), path199);

    auto full = makeConfig(0, 2, 0, "", 10, nullptr);
    // All bytes of the field are set, so no terminator is left inside it. The refusal also has to
    // leave the earlier path in place.
    std::memset(full.filePath, 'x', sizeof full.filePath);
    EXPECT_EQ(qzmlLogSetConfiguration(&full), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(get().filePath), path199);
}

TEST_F(LogConfiguration, UnopenableFileKeepsOldLevelsButNewPath) {
    auto first = makeConfig(3, 3, 3, "", 10000, nullptr);
    ASSERT_EQ(qzmlLogSetConfiguration(&first), QZML_SUCCESS);
    // The directories a/b are not made, so the file can't be opened. Unlike a bad level, this
    // failure comes after the path and line limit were stored: get() shows the new path and 77
    // beside the old levels of 3.
    std::string deep = dir.host("a/b/lib.log");
    auto c = makeConfig(4, 4, 4, deep, 77, nullptr);
    EXPECT_EQ(qzmlLogSetConfiguration(&c), QZML_ERROR_NOT_SUPPORTED);
    auto g = get();
    EXPECT_EQ(g.consoleLevel, 3u);
    EXPECT_EQ(g.fileLevel, 3u);
    EXPECT_EQ(g.callbackLevel, 3u);
    EXPECT_STREQ(g.filePath, deep.c_str());
    EXPECT_EQ(g.maxLines, 77u);
}

TEST_F(LogConfiguration, EmptyPathTurnsFileOutputOff) {
    std::string path = dir.host("lib.log");
    auto withFile = makeConfig(0, 4, 0, path, 100, nullptr);
    ASSERT_EQ(qzmlLogSetConfiguration(&withFile), QZML_SUCCESS);
    // The file level stays at 4, so it is the empty path that stops the file output. The earlier
    // set had opened the file, and none of the three lines may reach it.
    auto c = makeConfig(4, 4, 4, "", 100, &LineSink::collect);
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    testing::internal::CaptureStdout();
    logAllLevels();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(LineSink::lines().size(), 3u);
    EXPECT_TRUE(qztest::readLines(path).empty());
}

TEST_F(LogConfiguration, EverySetReopensAndRecounts) {
    std::string path = dir.host("lib.log");
    auto c = makeConfig(0, 4, 0, path, 2, nullptr);
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    logAllLevels();  // 3 lines: the limit 2 lets the file reach 3
    EXPECT_EQ(qztest::readLines(path).size(), 3u);
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);  // same path: recounted as 3
    // The file is emptied when its count is already above the limit before a write. The count of 3
    // exceeds 2, so this line starts the file afresh; had the second set begun counting at 0, it
    // would have become the fourth line.
    qzsdk::LogRecord("f", 1, "g", qzsdk::LOG_INFO) << "next";
    auto lines = qztest::readLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("next"), std::string::npos);
}

// The log file is a regular file of one link that no link planted by another
// user leads to; anything else answers 4 at once, and the lines logged after
// reach no file.
TEST_F(LogConfiguration, OnlyASafelyReachedRegularFileIsALogFile) {
    dir.writeFile("/victim", "root's own\n");
    // Nobody opens the other end of this FIFO, so a blocking open for writing would hang the test
    // instead of answering.
    ASSERT_EQ(::mkfifo(dir.host("/fifo.log").c_str(), 0644), 0);
    ASSERT_EQ(::link(dir.host("/victim").c_str(), dir.host("/hard.log").c_str()), 0);
    dir.mkdirs("/private");
    dir.mkdirs("/shared");
    // The mode given to mkdir is reduced by the umask; chmod makes the directory writable for
    // everyone regardless of it.
    ASSERT_EQ(::chmod(dir.host("/shared").c_str(), 0777), 0);
    dir.symlink("/shared/logs", "../private");
    // The target does not exist, which lets the test see whether a refused path still creates
    // directories behind the link.
    dir.symlink("/shared/new", "../private/sub");
    dir.mkdirs("/var");
    dir.symlink("/etc/logs", "../var");  // the administrator's link, in a directory of root's
    struct Case {
        const char *path;
        QzmlReturn ret;
        const char *written;  // where the lines land, or null
    };
    const Case cases[] = {
        {"/fifo.log", QZML_ERROR_NOT_SUPPORTED, nullptr},
        {"/hard.log", QZML_ERROR_NOT_SUPPORTED, nullptr},
        {"/shared/logs/lib.log", QZML_ERROR_NOT_SUPPORTED, nullptr},
        {"/shared/new/lib.log", QZML_ERROR_NOT_SUPPORTED, nullptr},
        {"/etc/logs/lib.log", QZML_SUCCESS, "/var/lib.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto config = makeConfig(0, 4, 0, dir.host(c.path), 1, nullptr);
        EXPECT_EQ(qzmlLogSetConfiguration(&config), c.ret);
        EXPECT_STREQ(get().filePath, dir.host(c.path).c_str());
        logAllLevels();
        // With a limit of 1 the first two lines are written (counts 0 and 1), and the third finds
        // a count of 2, empties the file and remains alone.
        if (c.written != nullptr) EXPECT_EQ(qztest::readLines(dir.host(c.written)).size(), 1u);
        // Switches the file output off so that the next case doesn't begin with this one's file.
        auto off = makeConfig(0, 0, 0, "", 1, nullptr);
        ASSERT_EQ(qzmlLogSetConfiguration(&off), QZML_SUCCESS);
    }
    EXPECT_EQ(dir.readFile("/victim"), "root's own\n");
    EXPECT_FALSE(dir.exists("/private/lib.log"));
    EXPECT_FALSE(dir.exists("/private/sub"));
}

// A character device and the caller's own stream (where /dev/stderr leads)
// are log files too; a path that ends in "/" answers 4 and makes nothing.
TEST_F(LogConfiguration, ADeviceOrTheCallersOwnStreamIsALogFile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string stream = "/proc/self/fd/" + std::to_string(fds[1]);
    auto toStream = makeConfig(0, 4, 0, stream, 1, nullptr);
    EXPECT_EQ(qzmlLogSetConfiguration(&toStream), QZML_SUCCESS);
    logAllLevels();
    // Moving the log to another file makes the logger release the pipe. Together with the close
    // below this leaves no write end open; otherwise the read loop would wait for more data and
    // not see the end.
    auto toDevice = makeConfig(0, 4, 0, "/dev/null", 1, nullptr);
    EXPECT_EQ(qzmlLogSetConfiguration(&toDevice), QZML_SUCCESS);
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // All three lines come back although the limit is 1, where a regular file would have kept one.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3) << got;

    auto dirOnly = makeConfig(0, 4, 0, dir.host("logs/"), 1, nullptr);
    EXPECT_EQ(qzmlLogSetConfiguration(&dirOnly), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(dir.exists("/logs"));
}

TEST_F(LogConfiguration, NullCallbackDropsItsLines) {
    auto c = makeConfig(0, 0, 4, "", 10, nullptr);
    ASSERT_EQ(qzmlLogSetConfiguration(&c), QZML_SUCCESS);
    logAllLevels();
    EXPECT_TRUE(LineSink::lines().empty());
    EXPECT_EQ(get().callbackLevel, 4u);
}

TEST_F(LogConfiguration, GetLeavesReservedBytesAlone) {
    QzmlLogConfiguration c;
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&c);
    // The three ranges expected to keep 0xAB are the gaps between the members. The path occupies
    // bytes 28 to 227, and all 200 must be zero, not just the first.
    for (size_t i = 4; i < 24; ++i) EXPECT_EQ(b[i], 0xAB) << i;
    for (size_t i = 232; i < 240; ++i) EXPECT_EQ(b[i], 0xAB) << i;
    for (size_t i = 244; i < 248; ++i) EXPECT_EQ(b[i], 0xAB) << i;
    for (size_t i = 28; i < 228; ++i) EXPECT_EQ(b[i], 0) << i;  // the path field is cleared whole
}

}  // namespace
