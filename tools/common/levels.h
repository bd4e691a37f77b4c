// Levels as a person types them: whole decibels from -16 to +16, and band
// numbers 0 to 9. Parsing is strict, so that a typing slip is refused rather
// than stored as something else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace eq_tools {

// The range the engine uses; the store could hold more, the tools never write it.
inline constexpr std::int32_t kMinLevelDb = -16;
inline constexpr std::int32_t kMaxLevelDb = 16;

// Plain decimal digits, with an optional leading '+' or '-' when `allowSign`;
// no spaces, no fractions, and a value that fits in 32 bits. False for
// anything else.
bool ParseDecimal(std::string_view text, bool allowSign, std::int32_t* value);

// A whole number from `low` to `high` (digits with an optional sign). On
// failure returns false and sets `why` to "'TEXT' is not a number", "... is
// not a whole number" or "... is out of range", the last for every number
// outside the range, however many digits it has.
bool ParseNumberInRange(std::string_view text, std::int32_t low, std::int32_t high,
                        std::int32_t* value, std::string* why);

// Parses one level; on failure returns false and sets `why` to a sentence
// that quotes the text, says what is wrong with it and gives the allowed range.
bool ParseLevel(std::string_view text, std::int32_t* levelDb, std::string* why);

// Parses a band number 0..9; on failure the same as ParseLevel.
bool ParseBand(std::string_view text, std::int32_t* band, std::string* why);

// "+4", "0", "-12": a level as the tools print it.
std::string FormatLevel(std::int32_t levelDb);

// The level the engine uses for a stored word: limited to -16..+16.
std::int32_t LimitLevel(std::int32_t levelDb);

}  // namespace eq_tools
