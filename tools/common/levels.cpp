#include "levels.h"

#include "equalizer.h"

namespace eq_tools {
namespace {

constexpr int kMaxDigits = 9;  // keeps every accepted value within 32 bits

const char kLevelRange[] = "levels are whole decibels from -16 to +16";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool ParseDecimal(std::string_view text, bool allowSign, std::int32_t* value) {
  bool negative = false;
  if (allowSign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kMaxDigits) return false;
  std::int32_t result = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  *value = negative ? -result : result;
  return true;
}

bool ParseLevel(std::string_view text, std::int32_t* levelDb, std::string* why) {
  std::int32_t value = 0;
  const std::string quoted = "'" + std::string(text) + "'";
  if (!ParseDecimal(text, true, &value)) {
    const bool fraction = text.find_first_of(".,") != std::string_view::npos &&
                          text.find_first_not_of("+-0123456789.,") == std::string_view::npos;
    *why = quoted + (fraction ? " is not a whole number; " : " is not a number; ") + kLevelRange;
    return false;
  }
  if (value < kMinLevelDb || value > kMaxLevelDb) {
    *why = quoted + " is out of range; " + kLevelRange;
    return false;
  }
  *levelDb = value;
  return true;
}

bool ParseBand(std::string_view text, std::int32_t* band, std::string* why) {
  std::int32_t value = 0;
  if (!ParseDecimal(text, false, &value) || value >= EQ_BAND_COUNT) {
    *why = "'" + std::string(text) + "' is not a band; bands are numbered 0 to 9";
    return false;
  }
  *band = value;
  return true;
}

std::string FormatLevel(std::int32_t levelDb) {
  std::string text = std::to_string(levelDb);
  if (levelDb > 0) text.insert(text.begin(), '+');
  return text;
}

std::int32_t LimitLevel(std::int32_t levelDb) {
  return levelDb < kMinLevelDb ? kMinLevelDb : (levelDb > kMaxLevelDb ? kMaxLevelDb : levelDb);
}

}  // namespace eq_tools
