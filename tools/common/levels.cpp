#include "levels.h"

#include "equalizer.h"
#include "quoted_input.h"

namespace eq_tools {
namespace {

const char kLevelRange[] = "levels are whole decibels from -16 to +16";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

enum class Decimal { kValue, kNotANumber, kBeyond32Bits };

// Reads every digit, so that a long number with a slip in it is still not a
// number; the magnitude stops growing once it is beyond any 32-bit value.
Decimal ReadDecimal(std::string_view text, bool allowSign, std::int32_t* value) {
  bool negative = false;
  if (allowSign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Decimal::kNotANumber;
  constexpr std::int64_t kBeyond = std::int64_t{1} << 31;  // the magnitude of INT32_MIN
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return Decimal::kNotANumber;
    if (magnitude <= kBeyond) magnitude = magnitude * 10 + (c - '0');
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < -kBeyond || signedValue >= kBeyond) return Decimal::kBeyond32Bits;
  *value = static_cast<std::int32_t>(signedValue);
  return Decimal::kValue;
}

}  // namespace

bool ParseDecimal(std::string_view text, bool allowSign, std::int32_t* value) {
  return ReadDecimal(text, allowSign, value) == Decimal::kValue;
}

bool ParseNumberInRange(std::string_view text, std::int32_t low, std::int32_t high,
                        std::int32_t* value, std::string* why) {
  std::int32_t parsed = 0;
  const std::string quoted = QuotedInput(text);
  switch (ReadDecimal(text, true, &parsed)) {
    case Decimal::kNotANumber: {
      const bool fraction = text.find_first_of(".,") != std::string_view::npos &&
                            text.find_first_not_of("+-0123456789.,") == std::string_view::npos;
      *why = quoted + (fraction ? " is not a whole number" : " is not a number");
      return false;
    }
    case Decimal::kBeyond32Bits:
      *why = quoted + " is out of range";
      return false;
    case Decimal::kValue:
      break;
  }
  if (parsed < low || parsed > high) {
    *why = quoted + " is out of range";
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseLevel(std::string_view text, std::int32_t* levelDb, std::string* why) {
  if (ParseNumberInRange(text, kMinLevelDb, kMaxLevelDb, levelDb, why)) return true;
  *why += std::string("; ") + kLevelRange;
  return false;
}

bool ParseBand(std::string_view text, std::int32_t* band, std::string* why) {
  if (ParseNumberInRange(text, 0, EQ_BAND_COUNT - 1, band, why)) return true;
  *why += "; bands are numbered 0 to 9";
  return false;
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
