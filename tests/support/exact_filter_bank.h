// The filter bank's equations in double precision over the same coefficient
// and gain words, with nothing rounded and nothing saturated: what both of
// the engine's arithmetics approximate, in 16-bit sample units.
#pragma once

#include <cstdint>
#include <vector>

#include "equalizer.h"

namespace test_support {

class ExactFilterBank {
 public:
  // The gains of `settings` (levels limited to -16..+16 dB) and the
  // coefficient set `rateIndex`, from a cleared state.
  ExactFilterBank(const EQ_Settings& settings, std::int32_t rateIndex);

  // Filters interleaved frames of `channels` samples; the state carries over
  // from call to call, as the engine's does from block to block.
  std::vector<double> Run(const std::vector<std::int16_t>& input, int channels);

 private:
  struct Band {
    double Alpha, Beta, Gamma, Weight;  // Weight: the linear gain minus 1
    bool Active;
  };
  struct Section {
    double Y1, Y2;
  };
  Band bands_[EQ_BAND_COUNT];
  double preamp_;
  double x1_[EQ_MAX_CHANNELS] = {}, x2_[EQ_MAX_CHANNELS] = {};
  Section sections_[EQ_MAX_CHANNELS][EQ_BAND_COUNT] = {};
};

}  // namespace test_support
