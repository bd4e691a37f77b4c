// Chooses the preamp and the ten whole-decibel band levels whose real
// response (EngineResponse: the engine's tables, the output stage's halving,
// the 16 dB limit) comes nearest a target curve, by least squares in dB on a
// logarithmic frequency grid.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "equalizer.h"

namespace eq_response {

// The grid of the fit for set `rateIndex`: 24 points an octave from 20 Hz up
// to the set's upper limit, the lower of 20 kHz (the end of hearing, and of
// most measurements) and 0.475 of its sampling rate (just below half of it,
// where a band centred there is undefined).
std::vector<double> FitGridHz(std::int32_t rateIndex);

struct LevelFit {
  std::int32_t PreampDb = 0;
  std::int32_t BandDb[EQ_BAND_COUNT] = {};
  std::vector<double> GridHz, TargetDb, ResultDb;  // the grid, and both curves on it
  double RmsErrorDb = 0, MaxErrorDb = 0, MaxErrorHz = 0;
};

// Fits `targetDb(hz)`, an absolute gain (0 dB: the input's level), with set
// `rateIndex`. First the continuous problem, levels as real numbers within
// -16..+16, by damped Gauss-Newton steps; then its levels rounded, and
// single steps of 1 dB of any one level taken, the best first, while one
// lowers the error.
LevelFit FitLevels(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex);

}  // namespace eq_response
