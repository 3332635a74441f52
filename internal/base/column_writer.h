// Aligned columns for the programs' tables.
//
// Text is taken as cells: a cell ends with a tab, a row with a line feed, and
// the text after the last tab of a row is written unchanged.  On flush every
// tab-ended cell is padded with the pad character to the widest cell of its
// column block plus the padding (at least the minimum width); a column block
// is a run of consecutive rows that all have a tab-ended cell in that column,
// so a row with fewer cells (an empty row in particular) ends the blocks of
// the columns it lacks.  Widths count code points.  The tables of both
// programs use the defaults: minimum width 1, tab width 8, padding 3, blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/writer.h"

namespace qztk {

class ColumnWriter {
 public:
  explicit ColumnWriter(Writer& out, size_t minWidth = 1, size_t tabWidth = 8, size_t padding = 3, char padChar = ' ');

  // Raw text with tabs and line feeds.
  void write(std::string_view text);
  // One row: each cell followed by a tab, then a line feed; no cells writes
  // only the line feed.
  void row(const std::vector<std::string>& cells);
  // Formats what was written since the last flush, writes it to the output in
  // one piece and returns the output's failure.
  Error flush();

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  using Line = std::vector<Cell>;  // the last cell is the unterminated rest
  void format(std::string& out, size_t line0, size_t line1);
  void writeLines(std::string& out, size_t line0, size_t line1);

  Writer& out_;
  size_t minWidth_;
  size_t tabWidth_;
  size_t padding_;
  char padChar_;
  std::vector<Line> lines_;
  std::vector<size_t> widths_;
};

}  // namespace qztk
