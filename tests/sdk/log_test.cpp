/*
 * Checks the logger from a log statement to its targets: how a time is rendered, how a line is put
 * together, and when the callback, the console and the file receive it. A LogRecord gathers its
 * tokens and its finished line goes to the targets, whose thresholds are set separately. The
 * logger is process-wide state, so both fixtures reset it before and after a test. File tests
 * configure a path, open it, log numbered lines and read the file back, which shows what the limit
 * kept.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal/testing/temp_root.h"
#include "safefile/safe_file.h"
#include "tests/support/log_support.h"

namespace {

using qztest::LineSink;

// timegm reads the fields as UTC whatever the machine's time zone, so the expected texts hold
// everywhere. Years count from 1900 and months from 0: (2024, 3, 8, 23, 5, 3, 42) gives
// 1709939103000042000, the instant that the LogLine clock returns.
int64_t utcNanos(int year, int mon, int day, int h, int m, int s, int64_t micros) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t)) * 1000000000LL + micros * 1000LL;
}

// Eight hours are added before the date is split: 16:30 UTC on 31 December becomes 0:30 on 1
// January, while 15:59:59.999999 is the last microsecond still in the old year. The part after the
// dot is a plain count of microseconds, so 42 of them read ".42", not ".000042".
TEST(LogTime, ShiftedEightHoursAndUnpadded) {
    const struct {
        int64_t ns;
        const char *text;
    } cases[] = {
        {utcNanos(2024, 3, 8, 23, 5, 3, 42), "2024.3.9 7:5:3.42"},
        {utcNanos(2024, 12, 31, 16, 30, 0, 0), "2025.1.1 0:30:0.0"},
        {utcNanos(2024, 12, 31, 15, 59, 59, 999999), "2024.12.31 23:59:59.999999"},
        {utcNanos(2024, 6, 1, 1, 5, 1, 7), "2024.6.1 9:5:1.7"},
        {utcNanos(2024, 6, 1, 1, 5, 1, 7) + 999, "2024.6.1 9:5:1.7"},  // nanoseconds are cut
    };
    for (auto c : cases) EXPECT_EQ(qzsdk::formatLogTime(c.ns), c.text);
}

// Pins the clock and the thread id so that tests can compare whole lines, and collects the lines
// through the callback target.
class LogLine : public ::testing::Test {
protected:
    void SetUp() override {
        qztest::resetLogger();
        // The sink is static and outlives each fixture object, so lines of an earlier test would
        // otherwise be counted here.
        LineSink::lines().clear();
        auto &log = qzsdk::logger();
        log.callback.callback.store(&LineSink::collect);
        log.callback.threshold.store(qzsdk::LOG_TRACE);
        qzsdk::setLogClock([]() -> int64_t { return 1709939103000042000LL; });  // 2024-03-08 23:05:03.000042 UTC
        qzsdk::setLogThreadId([]() -> uint64_t { return 7312; });
    }
    // Runs even when an ASSERT has ended the test body early.
    void TearDown() override { qztest::resetLogger(); }
    std::vector<std::string> &lines() { return LineSink::lines(); }
};

TEST_F(LogLine, WholeLineFormat) {
    // The record is a temporary that dies at the end of this statement, so the line is already
    // delivered when the next statement looks. Each token is followed by one space, hence the
    // space at the end of the expected text.
    qzsdk::LogRecord("qzml.cc", 222, "cpuAffinityBitmaskToUnsignedLong", qzsdk::LOG_ERROR)
        << "affinity bitmask is empty";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              "[2024.3.9 7:5:3.42] E/7312 qzml.cc:222:cpuAffinityBitmaskToUnsignedLong >> affinity bitmask is empty ");
}

// Lines logged under a hold reach the targets when the outermost hold ends,
// in their order and as they were made (the time of their statement).
TEST_F(LogLine, AHoldHandsItsLinesOnWhenTheOutermostEnds) {
    {
        const qzsdk::LogHold outer;
        qzsdk::LogRecord("a.cc", 1, "f", qzsdk::LOG_ERROR) << "first";
        {
            const qzsdk::LogHold inner;
            // One second later than the fixture's clock, so "second" must read 7:5:4.42 and
            // "first" 7:5:3.42.
            qzsdk::setLogClock([]() -> int64_t { return 1709939104000042000LL; });
            qzsdk::LogRecord("a.cc", 2, "f", qzsdk::LOG_INFO) << "second";
        }
        // The inner hold has ended by now; a line here would mean that it released the lines while
        // the outer one still stood.
        EXPECT_TRUE(lines().empty());
        // Neither expected line shows second 5, so a time taken at delivery instead of at the
        // statement would fail the comparison.
        qzsdk::setLogClock([]() -> int64_t { return 1709939105000042000LL; });
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"[2024.3.9 7:5:3.42] E/7312 a.cc:1:f >> first ",
                                                 "[2024.3.9 7:5:4.42] I/7312 a.cc:2:f >> second "}));
    qzsdk::LogRecord("a.cc", 3, "f", qzsdk::LOG_ERROR) << "third";
    EXPECT_EQ(lines().size(), 3u);
}

// The values sit where a wrong type would show: 4000000000 read as a signed 32-bit number is
// -294967296, the largest 64-bit value read as signed is -1, and uint8_t(65) must print as a
// number, not as the letter A.
TEST_F(LogLine, TokenKinds) {
    qzsdk::LogRecord("f.cpp", 1, "fn", qzsdk::LOG_INFO)
        << std::string("s") << "c" << int32_t(-5) << uint32_t(4000000000u) << uint64_t(18446744073709551615ull)
        << uint8_t(65);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[2024.3.9 7:5:3.42] I/7312 f.cpp:1:fn >> s c -5 4000000000 18446744073709551615 65 ");
}

// A record without tokens still produces a line.
TEST_F(LogLine, NoTokensEndsWithArrow) {
    qzsdk::LogRecord("f.cpp", 3, "fn", qzsdk::LOG_WARNING);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[2024.3.9 7:5:3.42] W/7312 f.cpp:3:fn >> ");
}

TEST_F(LogLine, LevelLetters) {
    const struct {
        uint32_t level;
        char letter;
    } cases[] = {{0, 'U'}, {1, 'T'}, {2, 'D'}, {3, 'I'}, {4, 'W'}, {5, 'E'}, {6, 'F'}, {7, 'U'}, {9, 'U'}};
    qzsdk::logger().callback.threshold.store(0);  // admit every level, 0 included
    for (auto c : cases) {
        lines().clear();
        qzsdk::LogRecord("f", 1, "g", static_cast<qzsdk::LogLevel>(c.level));
        ASSERT_EQ(lines().size(), 1u) << c.level;
        // With the fixed clock the prefix "[2024.3.9 7:5:3.42] " takes 20 characters, so the
        // letter is at index 20 and the slash at 21. Another fixture time could move both.
        EXPECT_EQ(lines()[0].substr(20, 2), std::string(1, c.letter) + "/") << c.level;
    }
}

// The boundary is 100 characters: f100 stays whole, while f101 loses its leading "b" and gets
// "..." in front, 103 characters in all. The cut applies to the file name and the function name
// alike.
TEST_F(LogLine, LongNamesAreCutToTheirLastHundred) {
    std::string f100(100, 'a');
    std::string f101 = "b" + std::string(100, 'c');
    qzsdk::LogRecord("x.cpp", 1, f100.c_str(), qzsdk::LOG_INFO);
    qzsdk::LogRecord(f101.c_str(), 2, f101.c_str(), qzsdk::LOG_INFO);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(" x.cpp:1:" + f100 + " >> "), std::string::npos);
    std::string cut = "..." + std::string(100, 'c');
    EXPECT_NE(lines()[1].find(" " + cut + ":2:" + cut + " >> "), std::string::npos) << lines()[1];
}

TEST_F(LogLine, ThresholdAdmitsItsLevelAndAbove) {
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_INFO);
    for (uint32_t l : {2u, 3u, 4u, 5u}) qzsdk::LogRecord("f", l, "g", static_cast<qzsdk::LogLevel>(l));
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0].substr(20, 1), "I");
    EXPECT_EQ(lines()[2].substr(20, 1), "E");

    lines().clear();
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_ERROR);
    for (uint32_t l : {2u, 3u, 4u, 5u}) qzsdk::LogRecord("f", l, "g", static_cast<qzsdk::LogLevel>(l));
    EXPECT_EQ(lines().size(), 1u);

    lines().clear();
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_OFF);
    // Level 6, the F of the letters test, is included: the off threshold holds back even that.
    for (uint32_t l : {2u, 3u, 4u, 5u, 6u}) qzsdk::LogRecord("f", l, "g", static_cast<qzsdk::LogLevel>(l));
    EXPECT_TRUE(lines().empty());
}

// Googletest puts the body in a method named TestBody, which is the function name expected here.
// The file name is checked too, so renaming this source breaks the test; the line number is left
// out, so moving code does not.
TEST_F(LogLine, MacroTakesBaseNameAndFunction) {
    QZ_LOGE << "x";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find(" log_test.cpp:"), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[0].find(":TestBody >> x "), std::string::npos) << lines()[0];
}

// The console adds the line end that the callback's lines lack. Its threshold is its own: the
// callback still admits everything from trace up while the console drops the debug line.
TEST_F(LogLine, ConsoleGetsLineWithLineEnd) {
    qzsdk::logger().console.threshold.store(qzsdk::LOG_INFO);
    testing::internal::CaptureStdout();
    qzsdk::LogRecord("f.cpp", 9, "g", qzsdk::LOG_INFO) << "hello";
    qzsdk::LogRecord("f.cpp", 9, "g", qzsdk::LOG_DEBUG) << "dropped";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[2024.3.9 7:5:3.42] I/7312 f.cpp:9:g >> hello \n");
}

// --------------------------------------------------------------------------
// File target

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { qztest::resetLogger(); }
    void TearDown() override { qztest::resetLogger(); }

    // The threshold is set even when the open fails, so that a test can log after a refusal and
    // see that nothing was written. It is set after the open, so a test that logs during the open
    // has to do these steps itself.
    bool openFile(const std::string &path, uint64_t limit) {
        auto &f = qzsdk::logger().file;
        f.configure(path, limit);
        bool ok = f.open();
        f.threshold.store(qzsdk::LOG_INFO);
        return ok;
    }
    static void logNumbered(int n) { qzsdk::LogRecord("f", 1, "g", qzsdk::LOG_INFO) << int32_t(n); }
    // Drops the space after the last token, then takes what follows the last remaining space: "...
    // >> 10001 " gives "10001".
    static std::string lastToken(const std::string &line) {
        std::string t = line.substr(0, line.size() - 1);
        return t.substr(t.rfind(' ') + 1);
    }
    qztk::testing::TempRoot dir;
};

TEST_F(LogFile, LimitIsCheckedBeforeTheWrite) {
    std::string path = dir.host("lib.log");
    ASSERT_TRUE(openFile(path, 10000));
    for (int i = 1; i <= 10001; ++i) logNumbered(i);
    auto lines = qztest::readLines(path);
    ASSERT_EQ(lines.size(), 10001u);
    EXPECT_EQ(lastToken(lines.back()), "10001");
    logNumbered(10002);
    lines = qztest::readLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lastToken(lines[0]), "10002");
}

// With limit 0 one line is already too many: the first goes into an empty file, and each later one
// finds one line there and empties it.
TEST_F(LogFile, LimitZeroKeepsTheLatestLine) {
    std::string path = dir.host("lib.log");
    ASSERT_TRUE(openFile(path, 0));
    for (int i = 1; i <= 5; ++i) {
        logNumbered(i);
        auto lines = qztest::readLines(path);
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(lastToken(lines[0]), std::to_string(i));
    }
}

TEST_F(LogFile, ExistingLinesAreCounted) {
    std::string path = dir.host("lib.log");
    {
        // The inner block closes the stream, so the text is on file before the logger counts it:
        // 499 ended lines and one without an end.
        std::ofstream out(path);
        for (int i = 0; i < 499; ++i) out << "old\n";
        out << "last without line end";
    }
    ASSERT_TRUE(openFile(path, 10000));
    // 500 lines are counted: 9501 more fit, the 9502nd empties the file.  The
    // first new line continues the unterminated last one, so 10000 are seen.
    for (int i = 1; i <= 9501; ++i) logNumbered(i);
    EXPECT_EQ(qztest::readLines(path).size(), 10000u);
    logNumbered(9502);
    EXPECT_EQ(qztest::readLines(path).size(), 1u);
}

// Bytes read by the file target's count of the lines already there.
std::atomic<uint64_t> g_countedBytes{0};
// Stands in for the counting read. Only positive results are added, since -1 cast to an unsigned
// type would swell the sum.
ssize_t countedRead(int fd, void *buffer, size_t count, off_t offset) {
    const ssize_t n = ::pread(fd, buffer, count, offset);
    if (n > 0) g_countedBytes += static_cast<uint64_t>(n);
    return n;
}

// The count reads no more than the limit's lines, each of at most 64 KiB,
// whatever the file's size: a file of holes, or with more lines than the
// limit, or with a longer line, counts as over the limit, and the first line
// logged empties it.
TEST_F(LogFile, TheCountReadsAtMostTheLimitsLinesWhateverTheFilesSize) {
    struct Case {
        const char *name;
        std::string text;  // then holes up to `size`
        off_t size;
        uint64_t limit;
        uint64_t mostRead;
        // 1 when the count found the file over its limit, so that the new line emptied it;
        // otherwise the old lines plus one.
        size_t linesAfterOneMore;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "line " + std::to_string(i) + "\n";
    const Case cases[] = {
        {"1 GiB of holes", "", off_t{1} << 30, 10000, 2 * 65536, 1},
        {"20 lines before 1 GiB of holes", twenty, off_t{1} << 30, 10, 65536, 1},
        {"a line of more than 64 KiB", "a\nb\n" + std::string(65537, 'x') + "\n", 0, 10, 2 * 65536, 1},
        {"10 lines under a limit of 10", twenty.substr(0, twenty.find("line 10")), 0, 10, 65536, 11},
    };
    // Must be set before the open, because the count runs inside it.
    qzsdk::setLogCountRead(countedRead);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.host(std::string(c.name) + ".log");
        { std::ofstream(path) << c.text; }
        // Grows the file to the size without writing data. Size 0 is skipped, as truncating to it
        // would erase the text.
        if (c.size > 0) ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        g_countedBytes = 0;
        ASSERT_TRUE(openFile(path, c.limit));
        EXPECT_LE(g_countedBytes.load(), c.mostRead);
        logNumbered(1);
        const auto lines = qztest::readLines(path);
        EXPECT_EQ(lines.size(), c.linesAfterOneMore);
        if (c.linesAfterOneMore == 1 && !lines.empty())
            EXPECT_EQ(std::filesystem::file_size(path), lines[0].size() + 1);
    }
}

// Lines logged while the file's lines are being counted are written to it,
// and counted once: the first of them continues the count of those before.
TEST_F(LogFile, LinesLoggedWhileTheFileIsCountedAreWrittenAndCountedOnce) {
    const std::string path = dir.host("lib.log");
    { std::ofstream(path) << "old 1\nold 2\nold 3\n"; }
    // Static, so that the hook can use it without a capture. It is set to false separately because
    // the initial value would not come back if the test ran again in the same process.
    static bool logged;
    logged = false;
    qzsdk::setLogCountRead([](int fd, void *buffer, size_t count, off_t offset) {
        // Logs on the first read only, however many reads the count takes.
        if (!logged) {
            logged = true;
            qzsdk::LogRecord("f", 1, "g", qzsdk::LOG_INFO) << "during the count";
        }
        return ::pread(fd, buffer, count, offset);
    });
    auto &f = qzsdk::logger().file;
    // Set before the open, unlike in openFile, or the line logged by the hook would be dropped.
    f.threshold.store(qzsdk::LOG_INFO);
    f.configure(path, 4);
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(logged);
    auto lines = qztest::readLines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lastToken(lines.back()), "count");
    // Counted twice, the hook's line would make 5 and this line would empty the file; not counted
    // at all, the next one would still be appended.
    logNumbered(1);  // the 5th line: 4 were there
    EXPECT_EQ(qztest::readLines(path).size(), 5u);
    logNumbered(2);  // past the limit: the file is emptied first
    lines = qztest::readLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lastToken(lines[0]), "2");
}

// One missing parent directory is made; when two levels are missing, the open fails and leaves
// neither behind.
TEST_F(LogFile, ParentDirectoryRules) {
    std::string made = dir.host("logs");
    EXPECT_TRUE(openFile(made + "/app.log", 10));
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // Tests for no more than 0755 rather than for equality, since the umask may take further bits
    // away. What remains after the masks is write permission for group and others.
    EXPECT_EQ(st.st_mode & 0777 & ~0755u, 0u) << std::oct << (st.st_mode & 0777);

    EXPECT_FALSE(openFile(dir.host("a/b/app.log"), 10));
    EXPECT_FALSE(std::filesystem::exists(dir.host("a")));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A bare file name has no directory part and must resolve against the working directory. That
    // directory belongs to the whole process, so it is put back before the test ends.
    ASSERT_EQ(chdir(dir.dir().c_str()), 0);
    EXPECT_TRUE(openFile("app.log", 10));
    qzsdk::logger().file.configure("", 10);
    qzsdk::logger().file.open();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.host("app.log")));
}

// A directory is no log file, nor is a link that another user may have put
// in the file's place; the administrator's link (in a directory that only
// root and the user may write) is followed.
TEST_F(LogFile, ADirectoryOrALinkOthersMayHavePutIsNotOpened) {
    EXPECT_FALSE(openFile(dir.dir(), 10));
    std::string target = dir.host("target.log");
    { std::ofstream(target) << ""; }
    dir.mkdirs("shared");
    // Set explicitly, because the umask could have held back the write bits when the directory was
    // made.
    ASSERT_EQ(chmod(dir.host("shared").c_str(), 0777), 0);
    ASSERT_EQ(symlink(target.c_str(), dir.host("shared/link.log").c_str()), 0);
    EXPECT_FALSE(openFile(dir.host("shared/link.log"), 10));
    logNumbered(1);
    EXPECT_TRUE(qztest::readLines(target).empty());

    ASSERT_EQ(symlink(target.c_str(), dir.host("link.log").c_str()), 0);
    EXPECT_TRUE(openFile(dir.host("link.log"), 10));
    logNumbered(2);
    EXPECT_EQ(qztest::readLines(target).size(), 1u);
}

// A log file whose name comes to name another file before its second open,
// for reading, is refused: no line goes to the file it opened first, nor to
// the one now in its place.
std::string g_swapFrom, g_swapTo;
// rename puts the other file under the log's name in one step, so the path exists throughout but
// names a different file.
void swapBeforeTheSecondOpen(qzsafe::Moment m) {
    if (m == qzsafe::Moment::kBeforeSecondOpen) std::rename(g_swapTo.c_str(), g_swapFrom.c_str());
}

TEST_F(LogFile, AFileSwappedBeforeItsSecondOpenIsRefused) {
    g_swapFrom = dir.host("lib.log");
    g_swapTo = dir.host("other.log");
    { std::ofstream(g_swapFrom) << "first\n"; }
    { std::ofstream(g_swapTo) << "other\n"; }
    // After the rename the first file has no name left; this descriptor is the way to read it.
    const int first = ::open(g_swapFrom.c_str(), O_RDONLY | O_CLOEXEC);  // keeps the first file to look at
    ASSERT_GE(first, 0);
    qzsafe::setTestHook(&swapBeforeTheSecondOpen);
    const bool opened = openFile(g_swapFrom, 10);
    qzsafe::setTestHook(nullptr);
    EXPECT_FALSE(opened);
    logNumbered(1);
    char buf[64];
    const ssize_t n = ::pread(first, buf, sizeof buf, 0);
    ::close(first);
    // A failed read gives -1, which must not become a huge length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "first\n");
    EXPECT_EQ(qztest::readLines(g_swapFrom), std::vector<std::string>{"other"});
}

// A path that ends in "/" names no file: nothing is made for it.
TEST_F(LogFile, APathEndingInASlashMakesNothing) {
    // The rule that makes one missing parent would otherwise apply to "logs".
    EXPECT_FALSE(openFile(dir.host("logs/"), 10));
    EXPECT_FALSE(std::filesystem::exists(dir.host("logs")));
}

// The caller's own stream (what /dev/stderr leads to) or a device is a log
// file, which is never emptied: every line reaches it past the limit.
TEST_F(LogFile, TheCallersOwnStreamIsALogFileNeverEmptied) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(openFile("/proc/self/fd/" + std::to_string(fds[1]), 1));
    // With limit 1, a regular file would be emptied at the third line. The four short lines fit in
    // the pipe's buffer, so nothing blocks although reading starts later.
    for (int i = 1; i <= 4; ++i) logNumbered(i);
    qzsdk::logger().file.configure("", 10);
    qzsdk::logger().file.open();
    // The loop below ends only when no write end of the pipe is open, the file target's as well as
    // this one, so both must be gone before it starts.
    close(fds[1]);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    size_t lines = 0;
    for (char c : got) lines += c == '\n';
    EXPECT_EQ(lines, 4u) << got;
    EXPECT_NE(got.find(" 4 \n"), std::string::npos) << got;

    EXPECT_TRUE(openFile("/dev/null", 1));
    for (int i = 1; i <= 3; ++i) logNumbered(i);
}

TEST_F(LogFile, DescriptorIsCloseOnExec) {
    std::string path = dir.host("lib.log");
    ASSERT_TRUE(openFile(path, 10));
    int found = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        // An entry can vanish between the listing and the lookup, so a failed lookup is skipped.
        if (ec || target.string() != path) continue;
        int fd = std::stoi(e.path().filename().string());
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ++found;
    }
    // Zero would mean that the loop had checked nothing; two would mean that the descriptor used
    // for counting had stayed open.
    EXPECT_EQ(found, 1);
}

}  // namespace
