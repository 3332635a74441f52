// The logger under threads: lines are logged while other threads set and read
// the log configuration, which the log functions allow at any time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "internal/testing/temp_root.h"
#include "tests/support/log_support.h"

namespace {

constexpr int kWriters = 4;
constexpr int kLinesEach = 300;
constexpr int kSetters = 2;
constexpr int kConfigurationsEach = 60;
constexpr uint32_t kMaxLines = 100000;

// The file target alone, at info, into `path`.
QzmlLogConfiguration fileOnly(const std::string &path) {
    QzmlLogConfiguration c;
    std::memset(&c, 0, sizeof c);
    c.consoleLevel = QZML_LOG_LEVEL_OFF;
    c.fileLevel = QZML_LOG_LEVEL_INFO;
    c.callbackLevel = QZML_LOG_LEVEL_OFF;
    std::memcpy(c.filePath, path.data(), path.size());
    c.maxLines = kMaxLines;
    return c;
}

class LogThreads : public ::testing::Test {
protected:
    void SetUp() override { qztest::resetLogger(); }
    void TearDown() override { qztest::resetLogger(); }
    qztk::testing::TempRoot dir;
};

// Writers log a numbered line each time round while setters move the file
// between two paths and a reader asks for the configuration: every line lands
// whole, once, in one of the two files, and every answer is one that was set.
TEST_F(LogThreads, LinesAndAnswersStayWholeWhileTheConfigurationChanges) {
    const std::string paths[2] = {dir.host("a.log"), dir.host("b.log")};
    const QzmlLogConfiguration configurations[2] = {fileOnly(paths[0]), fileOnly(paths[1])};
    ASSERT_EQ(qzmlLogSetConfiguration(&configurations[0]), QZML_SUCCESS);

    std::atomic<int> refused{0}, oddAnswers{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < kLinesEach; ++i)
                qzsdk::LogRecord("f.cpp", 7, "g", qzsdk::LOG_INFO) << "writer" << w << "line" << i;
        });
    }
    for (int s = 0; s < kSetters; ++s) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < kConfigurationsEach; ++i)
                if (qzmlLogSetConfiguration(&configurations[(s + i) % 2]) != QZML_SUCCESS) ++refused;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kConfigurationsEach; ++i) {
            QzmlLogConfiguration c;
            std::memset(&c, 0, sizeof c);
            if (qzmlLogGetConfiguration(&c) != QZML_SUCCESS) ++refused;
            const std::string path(c.filePath);
            if ((path != paths[0] && path != paths[1]) || c.maxLines != kMaxLines ||
                c.fileLevel != QZML_LOG_LEVEL_INFO || c.consoleLevel != QZML_LOG_LEVEL_OFF)
                ++oddAnswers;
        }
    });
    for (auto &t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(oddAnswers.load(), 0);

    const std::regex whole(R"(\[\d+\.\d+\.\d+ \d+:\d+:\d+\.\d+\] I/\d+ f\.cpp:7:g >> writer (\d) line (\d+) )");
    std::set<std::pair<int, int>> seen;
    size_t lines = 0;
    for (const auto &path : paths) {
        for (const auto &line : qztest::readLines(path)) {
            ++lines;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
            seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
        }
    }
    EXPECT_EQ(lines, static_cast<size_t>(kWriters * kLinesEach));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach));

    // Once the threads are done, the configuration answers the one set last.
    ASSERT_EQ(qzmlLogSetConfiguration(&configurations[1]), QZML_SUCCESS);
    QzmlLogConfiguration last;
    std::memset(&last, 0, sizeof last);
    ASSERT_EQ(qzmlLogGetConfiguration(&last), QZML_SUCCESS);
    EXPECT_EQ(std::memcmp(&last, &configurations[1], sizeof last), 0);
}

}  // namespace
