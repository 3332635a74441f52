/*
 * Feeds tab-ended cells to a ColumnWriter over a string and compares the aligned text. Written
 * text and rows reach the output through flush(), which also reports a failed write.
 */
#include <gtest/gtest.h>

#include "internal/base/column_writer.h"

namespace qztk {
namespace {

std::string render(std::string_view text) {
  StringWriter out;
  ColumnWriter w(out);
  w.write(text);
  EXPECT_FALSE(w.flush());
  return out.str();
}

// A column is as wide as its widest cell plus three spaces. "ccc" makes the first one 6 wide, "bb"
// stands alone in the second and gets 5, and after the blank line "dddd" starts afresh with 7.
TEST(ColumnWriter, BlocksEndWhereARowLacksTheColumn) {
  EXPECT_EQ(render("a\tbb\t\nccc\t\n\ndddd\te\t\n"), "a     bb   \nccc   \n\ndddd   e   \n");
}

TEST(ColumnWriter, TextAfterTheLastTabIsNotPadded) { EXPECT_EQ(render("a\tlast\nbbb\tz\n"), "a     last\nbbb   z\n"); }

// é is two bytes but one code point, so it gets four spaces to fill the width of 5 set by "ab".
TEST(ColumnWriter, WidthsCountCodePoints) { EXPECT_EQ(render("\xc3\xa9\tx\t\nab\t\n"), "\xc3\xa9    x   \nab   \n"); }

TEST(ColumnWriter, EmptyCellsKeepTheBlockOpen) {
  // Two empty cells are still cells: the block of the rows around goes on.
  EXPECT_EQ(render("Kernel\t\n name:\tvalue\t\n\t\t\n v:\t1:2\t\n"),
            "Kernel   \n name:   value   \n" + std::string(17, ' ') + "\n v:      1:2     \n");
}

TEST(ColumnWriter, RowsAndFlushes) {
  StringWriter out;
  ColumnWriter w(out);
  w.row({"GPU ID:", "0"});
  w.row({"Instances:"});
  ASSERT_FALSE(w.flush());
  // After a flush the next rows align among themselves only.
  w.row({"  GPU-ID", "sGPU-UUID"});
  w.row({"  1", "abcdefghijkl"});
  w.row({});
  ASSERT_FALSE(w.flush());
  EXPECT_EQ(out.str(),
            "GPU ID:      0   \nInstances:   \n"
            "  GPU-ID   sGPU-UUID      \n  1        abcdefghijkl   \n\n");
}

TEST(ColumnWriter, FlushReturnsTheOutputFailure) {
  StringWriter out;
  out.failWith(Error::make("write /dev/stdout: broken pipe"));
  ColumnWriter w(out);
  w.row({"x"});
  Error e = w.flush();
  EXPECT_EQ(e.text(), "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace qztk
