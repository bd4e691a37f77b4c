// The magnitude response of the engine for a settings record, from the very
// gain and coefficient tables that the engine filters with. This is the one
// place where a tool uses the engine's data rather than its exported calls:
// a plot drawn from a copy could drift from what is heard.
#pragma once

#include <cstdint>

#include "equalizer.h"

struct EQ_BandSection;

namespace eq_response {

// The band centres (Hz) of the set that a stream at `rateHz` is filtered
// with by the plugins: the stored set of that rate (true), else one derived
// by the coefficient rule from the centres of the nearest stored set (false).
bool CentresForRate(double rateHz, double (&centresHz)[EQ_BAND_COUNT]);

// The gain in dB of a level (the preamp's or a band's) in the engine's gain
// table, limited to -16..+16 dB as the engine limits it.
double LevelGainDb(std::int32_t levelDb);

class EngineResponse {
 public:
  // The response of the set `rateIndex` (0..5) with the levels of `settings`,
  // limited to -16..+16 dB as the engine limits them. The Enabled word is not
  // looked at: this is the sound of the settings when switched on.
  EngineResponse(const EQ_Settings& settings, std::int32_t rateIndex);

  // The response at `rateHz` with the set CentresForRate describes.
  static EngineResponse ForRate(const EQ_Settings& settings, double rateHz);

  // Gain in dB at `cyclesPerSample` (frequency / sampling rate, 0..0.5),
  // including the preamp and the output stage's halving: with every level at
  // 0 dB it is -6.02 dB everywhere.
  double GainDb(double cyclesPerSample) const;

 private:
  EngineResponse(const EQ_Settings& settings, const EQ_BandSection* sections);

  struct Section {
    double Alpha, Beta, Gamma, GainDelta;
  };
  Section sections_[EQ_BAND_COUNT];
  double outputGain_;  // preamp gain times the halving
};

}  // namespace eq_response
