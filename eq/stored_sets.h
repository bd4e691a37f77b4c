// The stored coefficient sets as a host and a person see them: the sampling
// rate each was made for, its band centres in hertz at that rate, and which
// set a stream of a given sampling rate gets. Data only, beside the rule
// that derives sets for other rates (coefficient_rule.h).
#pragma once

#include <cstdint>

#include "equalizer.h"

namespace coefficient_rule {

struct StoredSet {
  std::int32_t RateHz;                    // the sampling rate the set was made for
  std::int32_t CentresHz[EQ_BAND_COUNT];  // band centres at that rate, band 0 first
};

// Indexed by RateIndex: sets 0 and 1 carry the same centres at 48000 and
// 44100 Hz; sets 2 to 5 are fixed by their ratios alone and come out round
// at these rates.
extern const StoredSet kStoredSets[EQ_RATE_INDEX_COUNT];

struct SetChoice {
  std::int32_t RateIndex;
  bool Exact;  // false when the rate has no stored set of its own
};

// The stored set of `rateHz`, else the one whose rate is nearest by ratio
// (twice a rate is as far as half of it; the lower index wins a tie). Rates
// of 0 or less, or not a number, get set 1.
SetChoice NearestStoredSet(double rateHz);

}  // namespace coefficient_rule
