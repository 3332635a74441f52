#include "internal/base/column_writer.h"

#include <algorithm>

#include "internal/base/text.h"

namespace qztk {

ColumnWriter::ColumnWriter(Writer& out, size_t minWidth, size_t tabWidth, size_t padding, char padChar)
    : out_(out), minWidth_(minWidth), tabWidth_(tabWidth), padding_(padding), padChar_(padChar) {
  lines_.emplace_back(1);
}

void ColumnWriter::write(std::string_view text) {
  for (char c : text) {
    Line& line = lines_.back();
    if (c == '\t') {
      Cell& cell = line.back();
      cell.width = runeCount(cell.text);
      line.emplace_back();
    } else if (c == '\n') {
      Cell& cell = line.back();
      cell.width = runeCount(cell.text);
      lines_.emplace_back(1);
    } else {
      line.back().text += c;
    }
  }
}

void ColumnWriter::row(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& c : cells) {
    text += c;
    text += '\t';
  }
  text += '\n';
  write(text);
}

void ColumnWriter::writeLines(std::string& out, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      out += c.text;
      if (j < widths_.size()) {
        if (padChar_ == '\t') {
          // Tab padding: enough tabs to reach the next multiple of the tab width.
          size_t width = widths_[j];
          if (tabWidth_ > 0) width = (width + tabWidth_ - 1) / tabWidth_ * tabWidth_;
          const size_t n = width > c.width ? width - c.width : 0;
          out.append(tabWidth_ > 0 ? (n + tabWidth_ - 1) / tabWidth_ : n, '\t');
        } else if (c.width < widths_[j]) {
          out.append(widths_[j] - c.width, padChar_);
        }
      }
    }
    // Every line but the unterminated last one ended with a line feed.
    if (i + 1 < lines_.size()) out += '\n';
  }
}

void ColumnWriter::format(std::string& out, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    if (column + 1 >= lines_[cur].size()) continue;
    // A cell in this column starts a block: lines before it are done.
    writeLines(out, line0, cur);
    line0 = cur;
    size_t width = minWidth_;
    for (; cur < line1; ++cur) {
      const Line& line = lines_[cur];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + padding_);
    }
    widths_.push_back(width);
    format(out, line0, cur);
    widths_.pop_back();
    line0 = cur;
    if (cur >= line1) break;
  }
  writeLines(out, line0, line1);
}

Error ColumnWriter::flush() {
  // The unterminated last line (usually empty) is written as it stands.
  std::string out;
  widths_.clear();
  format(out, 0, lines_.size());
  lines_.clear();
  lines_.emplace_back(1);
  if (out.empty()) return {};
  return out_.write(out);
}

}  // namespace qztk
