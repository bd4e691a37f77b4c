// What the tools' readers of text files share: the lines that say something,
// numbered as an editor numbers them, so that a refusal can name its line;
// and the case-blind spellings of names and file extensions.
#pragma once

#include <string>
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

// `text` with A to Z in lower case and every other byte as it is, whatever
// the locale.
std::string Lowercase(std::string text);

// What follows the last '.' of the file name in `path`, in lower case; ""
// when the name has no '.'.
std::string ExtensionOf(const std::string& path);

}  // namespace eq_tools
