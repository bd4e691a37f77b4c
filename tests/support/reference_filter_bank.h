// The filter bank written out from its equations, for tests that compare the
// engine's output with it. Its gains and coefficients come from the rules that
// define the engine's constant tables, never from the tables themselves, and
// its histories are its own, so nothing here calls or reads the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "equalizer.h"

namespace test_support {

// Linear gain in Q27 of a whole dB level from -16 to +16: 10^(dB/20) rounded
// to nine decimals, times 2^27.
std::int32_t GainQ27ByRule(std::int32_t db);

struct SectionWords {
  std::int32_t Alpha, Beta, Gamma;
};

// Section `band` of coefficient set `set`, derived from its centre frequency.
SectionWords SectionByRule(int set, int band);

class ReferenceFilterBank {
 public:
  // Takes up the levels of `settings` (limited to -16..+16 dB) and the set
  // `rateIndex`, keeping every history, as a rebuild of the coefficients does.
  void Prepare(const EQ_Settings& settings, std::int32_t rateIndex);

  // Filters the whole frames of `input`, continuing from the histories.
  std::vector<std::int16_t> Run(const std::vector<std::int16_t>& input, int channels);

  // True when every history equals that of `other`: the two go on alike
  // under the same coefficients.
  bool SameHistories(const ReferenceFilterBank& other) const;

 private:
  struct Band {
    std::int32_t Alpha, Beta, Gamma, GainDelta;
  };
  Band bands_[EQ_BAND_COUNT]{};
  std::int32_t preampGain_ = 0;
  std::int32_t x1_[EQ_MAX_CHANNELS]{}, x2_[EQ_MAX_CHANNELS]{};
  std::int32_t y1_[EQ_MAX_CHANNELS][EQ_BAND_COUNT]{}, y2_[EQ_MAX_CHANNELS][EQ_BAND_COUNT]{};
};

}  // namespace test_support
