#include "quoted_input.h"

#include <cstdint>

namespace eq_tools {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` that
// is not a control character, or 0: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080..U+009F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Appends the first character of `text`, shown, and returns how many bytes
// it took.
std::size_t AppendShown(std::string_view text, std::string* shown) {
  if (const std::size_t length = PrintableSequence(text); length > 0) {
    shown->append(text.substr(0, length));
    return length;
  }
  const auto c = static_cast<std::uint8_t>(text.front());
  if (c == '\t') {
    *shown += "\\t";
  } else if (c == '\n') {
    *shown += "\\n";
  } else if (c == '\r') {
    *shown += "\\r";
  } else {
    constexpr char kDigits[] = "0123456789abcdef";
    *shown += "\\x";
    *shown += kDigits[c >> 4];
    *shown += kDigits[c & 0xF];
  }
  return 1;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  while (!text.empty()) text.remove_prefix(AppendShown(text, &shown));
  return shown;
}

std::string QuotedInput(std::string_view text, std::size_t longest) {
  std::string shown = "'";
  std::size_t count = 0;
  while (!text.empty() && count < longest) {
    const std::size_t before = shown.size();
    text.remove_prefix(AppendShown(text, &shown));
    // A character of several bytes counts as one, an escape as what it shows.
    count += shown[before] == '\\' ? shown.size() - before : 1;
  }
  return shown + (text.empty() ? "'" : "...'");
}

}  // namespace eq_tools
