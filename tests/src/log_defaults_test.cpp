// Runs in a process of its own: the configuration a freshly loaded library has.
#include <gtest/gtest.h>

#include <cstring>

#include "include/qzml.h"

TEST(LogDefaults, BeforeAnySet) {
    QzmlLogConfiguration c;
    std::memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(qzmlLogGetConfiguration(&c), QZML_SUCCESS);
    EXPECT_EQ(c.consoleLevel, 0u);
    EXPECT_EQ(c.fileLevel, 0u);
    EXPECT_EQ(c.callbackLevel, 0u);
    EXPECT_EQ(c.filePath[0], '\0');
    EXPECT_EQ(c.maxLines, 10000u);
    EXPECT_EQ(c.callback, nullptr);
}
