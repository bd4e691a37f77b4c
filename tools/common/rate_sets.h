// The six coefficient sets as a host and a person see them: the sampling rate
// each was made for, its band centres in hertz at that rate, and which set a
// stream of a given sampling rate gets. The engine's own table and choice,
// under the tools' names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "equalizer.h"
#include "stored_sets.h"

namespace eq_tools {

// The set that tools show when no other is asked for: the 44100 Hz one.
inline constexpr std::int32_t kDefaultRateIndex = 1;

using RateSet = coefficient_rule::StoredSet;

// Indexed by RateIndex.
inline constexpr const RateSet (&kRateSets)[EQ_RATE_INDEX_COUNT] = coefficient_rule::kStoredSets;

using RateChoice = coefficient_rule::SetChoice;

// 48000 -> 0, 44100 -> 1, 22050 -> 2, 11025 -> 3, 16000 -> 4, 8000 -> 5; any
// other rate gets the set whose rate is nearest by ratio (so 32000 Hz, 0.73 of
// 44100 and 1.45 times 22050, gets set 1). Rates of 0 or less get the default.
RateChoice RateIndexForSampleRate(std::int32_t sampleRateHz);

// Parses a rate index argument, a whole number 0 to 5; false for anything
// else, and then, when `why` is given, a sentence like ParseLevel's.
bool ParseRateIndex(std::string_view text, std::int32_t* rateIndex, std::string* why = nullptr);

}  // namespace eq_tools
