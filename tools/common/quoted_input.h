// Text from a file or a command line as the tools' messages show it: never
// its raw control bytes (an escape sequence in a settings file would retitle
// or clear the terminal), and a long quote cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eq_tools {

// `text` with every control character (C0, DEL, and C1 as UTF-8 encodes it)
// and every byte that is not part of well-formed UTF-8 written as \xNN, or
// as \t, \n, \r; everything else, other languages' letters included, as it is.
std::string ShownText(std::string_view text);

// ShownText of `text` in single quotes, cut after about `longest` shown
// characters with "..." before the closing quote.
std::string QuotedInput(std::string_view text, std::size_t longest = 40);

}  // namespace eq_tools
