// What the tools' readers of text files share: the lines that say something,
// numbered as an editor numbers them, so that a refusal can name its line.
#pragma once

#include <string_view>
#include <vector>

namespace eq_tools {

struct TextLine {
  int Number;                // from 1
  std::string_view Content;  // '#' comment and surrounding blanks removed, never empty
};

// The non-empty lines of `text`: a leading UTF-8 byte-order mark (Windows
// editors write one) is dropped, LF and CRLF endings both end a line. Sets
// `lineCount` to the number of lines in all.
std::vector<TextLine> ContentLines(std::string_view text, int* lineCount);

// `text` without leading and trailing spaces and tabs.
std::string_view Trim(std::string_view text);

}  // namespace eq_tools
