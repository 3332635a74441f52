/*
 * Checks how platform and kernel interface states turn into library codes, which text each code
 * has, and how a value that carries a state is unwrapped into a plain value and a code. The
 * unwrapping tests share a fixture that routes the logger into a global list of lines. It fixes
 * the clock and the thread id so that the text can be predicted, and undoes all of this after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/log.h"
#include "src/qzml_def.h"

namespace {

TEST(StateMapping, EveryPlatformStateHasOneCode) {
    // The position is the platform state and the entry its code. Several states fold into one
    // code: 5, 8, 10 and 11 all give 2, so the state cannot be recovered from the code.
    const uint32_t expected[17] = {0, 999, 1, 10, 9, 2, 4, 7, 2, 3, 2, 2, 6, 8, 11, 5, 12};
    for (uint32_t s = 0; s < 17; ++s) EXPECT_EQ(qzml::toQzmlReturn(s), expected[s]) << "state " << s;
    // 17 is the first state past the table; from there on everything gives 999.
    for (uint32_t s : {17u, 18u, 100u, 0xFFFFFFFFu}) EXPECT_EQ(qzml::toQzmlReturn(s), 999) << "state " << s;
}

TEST(StateMapping, KernelInterfaceStates) {
    // The results here are platform states, not library codes: 3 becomes 6, which the table above
    // then turns into code 4. An unlisted value such as 1000 becomes the general failure 1.
    const struct {
        uint32_t in;
        uint32_t out;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 6}, {4, 3}, {5, 4}, {6, 1}, {1000, 1}};
    for (auto c : cases) EXPECT_EQ(qzmp::mkisErrorToQzmp(c.in), c.out) << "mkis " << c.in;
}

TEST(ErrorString, TextsOfEveryCode) {
    // Codes 11 and 12 can come out of the state table yet have no text of their own. Negative and
    // extreme values must get the fallback text too.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {1, "Driver Not Loaded"},
        {2, "Access to the driver failed"},
        {3, "Invalid Argument"},
        {4, "Not Supported"},
        {5, "Insufficient Permissions"},
        {6, "Insufficient Size"},
        {7, "Not Found"},
        {8, "Insufficient Memory"},
        {9, "Driver too old"},
        {10, "Driver too new"},
        {11, "Unknown Error"},
        {12, "Unknown Error"},
        {999, "Unknown Error"},
        {13, "Unknown Error"},
        {998, "Unknown Error"},
        {-1, "Unknown Error"},
        {1000, "Unknown Error"},
        {INT32_MIN, "Unknown Error"},
        {INT32_MAX, "Unknown Error"},
    };
    for (auto c : cases) EXPECT_STREQ(qzmlErrorString(static_cast<QzmlReturn>(c.code)), c.text) << c.code;
}

TEST(ErrorString, TextsStayValidAcrossLaterCalls) {
    // The pointers are kept while other codes are looked up, which would fail if the texts were
    // written into one shared buffer.
    const char *success = qzmlErrorString(QZML_SUCCESS);
    const char *notFound = qzmlErrorString(static_cast<QzmlReturn>(7));
    const char *unknown = qzmlErrorString(static_cast<QzmlReturn>(12));
    for (int code : {1, 2, 999, 11, -5}) qzmlErrorString(static_cast<QzmlReturn>(code));
    EXPECT_STREQ(success, "Success");
    EXPECT_STREQ(notFound, "Not Found");
    EXPECT_STREQ(unknown, "Unknown Error");
}

// A value nobody has set counts as failed, at both levels when one is nested in the other.
TEST(StatedValue, DefaultStates) {
    qzmp::Sv<uint32_t> platform;
    EXPECT_EQ(platform.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(platform.value, 0u);
    qzmp::MkisSv<qzmp::Sv<uint32_t>> kernel;
    EXPECT_EQ(kernel.state, qzmp::MKIS_FAILURE);
    EXPECT_EQ(kernel.value.state, qzmp::QZMP_NOT_SUPPORTED);
    qzmp::Sv<std::string> text;
    EXPECT_TRUE(text.value.empty());
}

// The log callback is a plain function with no context argument, so the lines have to be collected
// in a global.
std::vector<std::string> g_lines;
void collect(const char *line, uint32_t length) {
    EXPECT_EQ(std::strlen(line), length);
    g_lines.emplace_back(line, length);
}

class ConsumeMv : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        auto &log = qzsdk::logger();
        log.callback.callback.store(&collect);
        log.callback.threshold.store(qzsdk::LOG_TRACE);
        qzsdk::setLogClock([]() -> int64_t { return 0; });
        qzsdk::setLogThreadId([]() -> uint64_t { return 7; });
    }
    void TearDown() override {
        auto &log = qzsdk::logger();
        // Logging is switched off before the callback is removed, the reverse of the order in
        // SetUp.
        log.callback.threshold.store(qzsdk::LOG_OFF);
        log.callback.callback.store(nullptr);
        qzsdk::setLogClock(nullptr);
        qzsdk::setLogThreadId(nullptr);
    }
};

TEST_F(ConsumeMv, SuccessWritesZeroAndLogsNothing) {
    QzmlReturn ret = QZML_ERROR_UNKNOWN;
    EXPECT_EQ(qzml::consumeMv(qzmp::Sv<uint32_t>(qzmp::QZMP_OK, 42u), &ret, "x.cpp", 1), 42u);
    EXPECT_EQ(ret, QZML_SUCCESS);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ConsumeMv, FailureLogsStateAndCallerAndReturnsDefault) {
    QzmlReturn ret = QZML_SUCCESS;
    qzmp::Sv<std::string> sv;
    EXPECT_EQ(qzml::consumeMv(sv, &ret, "gpu.cpp", 123), "");
    EXPECT_EQ(ret, QZML_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(g_lines.size(), 1u);
    // Every token is followed by one blank, so the tokens give double blanks.
    const std::string tail = ":consumeMv >> Consuming mv with error, state =  6  ( gpu.cpp : 123 ) ";
    // Without this check a shorter line would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(g_lines[0].size(), tail.size());
    EXPECT_EQ(g_lines[0].substr(g_lines[0].size() - tail.size()), tail);
    // Searching backwards from position 0 makes this a prefix test. Clock value 0 prints as 8:0:0,
    // eight hours ahead of UTC, and the 7 is the fixed thread id.
    EXPECT_EQ(g_lines[0].rfind("[1970.1.1 8:0:0.0] E/7 qzml_def.cpp:", 0), 0u) << g_lines[0];
}

TEST_F(ConsumeMv, FloatToIntegerCutsTowardZero) {
    QzmlReturn ret;
    // Rounding would give 100 here, and rounding down would give -4 on the next line.
    EXPECT_EQ(qzml::consumeMvTruncated(qzmp::Sv<float>(qzmp::QZMP_OK, 99.9f), &ret, "f", 1), 99);
    EXPECT_EQ(qzml::consumeMvTruncated(qzmp::Sv<float>(qzmp::QZMP_OK, -3.7f), &ret, "f", 1), -3);
    EXPECT_EQ(ret, QZML_SUCCESS);
}

TEST_F(ConsumeMv, StateBeyondTableGivesUnknown) {
    QzmlReturn ret;
    qzmp::Sv<bool> sv(static_cast<qzmp::QzmpReturn>(17), true);
    // The value comes back as it was carried even though the state is a failure, so only the code
    // tells the two apart.
    EXPECT_TRUE(qzml::consumeMv(sv, &ret, "f", 1));
    EXPECT_EQ(ret, QZML_ERROR_UNKNOWN);
}

}  // namespace
