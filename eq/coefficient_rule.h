// The rule that the stored coefficient sets follow, for streams whose
// sampling rate has no set of its own, and the stored sets' rates and band
// centres. Floating point, run once per stream outside the sample path; it is
// no part of the module, which only has the stored words.
#pragma once

#include <cstdint>

#include "engine_state.h"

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

// The words of one section centred at `centreHz` at `rateHz`: the band-pass
// with gain 1 at the centre and 1/sqrt(2) half an octave below it, computed
// in double precision, each result rounded to single precision, then to six
// decimals, then scaled by 2^27. GainDelta is 0.
EQ_BandSection SectionForCentre(double centreHz, double rateHz);

// Highest centre a derived set puts a band at, as a fraction of the rate:
// nearer to half the rate a band-pass narrows to nothing.
inline constexpr double kHighestCentreRatio = 0.45;

// The centres a stream at `rateHz` gets: those of the nearest stored set,
// each at most kHighestCentreRatio of the rate, so that a 96000 Hz stream has
// its bands at 60 ... 16000 Hz, as at 48000 Hz.
void CentresForRate(double rateHz, double (&centresHz)[EQ_BAND_COUNT]);

// The ten sections of CentresForRate(rateHz). Only for a rate with no stored
// set: at a stored rate the stored words bind (some lie above the cap).
void DeriveSetForRate(double rateHz, EQ_BandSection (&set)[EQ_BAND_COUNT]);

}  // namespace coefficient_rule
