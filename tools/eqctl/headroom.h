// Headroom: how far above the input's level the equalizer's real response
// (EngineResponse: the engine's tables, the output stage's halving) rises
// for a settings record, and the preamp that keeps it at or below that level.
#pragma once

#include <cstdint>
#include <vector>

#include "equalizer.h"

namespace eq_response {

// Where the response is judged: 96 points an octave from 20 Hz to the set's
// upper limit (UpperLimitHz: 20 kHz, or 0.475 of its rate when that is
// lower), both ends included, and each band's centre, where a boosted
// band's peak lies also above that limit (11000 Hz in the 22050 Hz set, half
// the rate in the 16000 and 8000 Hz sets). Between neighbouring points the
// response misses no peak by more than a thousandth of a decibel.
std::vector<double> HeadroomGridHz(std::int32_t rateIndex);

struct ResponsePeak {
  double GainDb = 0;  // relative to the input's level
  double Hz = 0;
};

// The highest gain of EngineResponse(settings, rateIndex) on
// HeadroomGridHz(rateIndex).
ResponsePeak PeakOfResponse(const EQ_Settings& settings, std::int32_t rateIndex);

struct PreampChoice {
  std::int32_t PreampDb = 0;  // the largest whole level from -16 to +16 that keeps the peak at
                              // or below 0 dB; -16 when none does
  ResponsePeak Peak;          // the peak with that preamp
  bool Fits = false;          // false when even -16 dB leaves the peak above 0 dB
};

// The preamp for the band levels of `settings` (its own preamp word is not
// looked at), with set `rateIndex`.
PreampChoice ChooseAutoPreamp(const EQ_Settings& settings, std::int32_t rateIndex);

}  // namespace eq_response
