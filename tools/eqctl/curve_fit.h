// Chooses the preamp and the ten whole-decibel band levels whose real
// response (EngineResponse: the engine's tables, the output stage's halving,
// the 16 dB limit) comes nearest a target curve, by least squares in dB on a
// logarithmic frequency grid, preferring small levels where they come about
// as near.
#pragma once

#include <array>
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

// That upper limit of set `rateIndex`, in Hz.
double UpperLimitHz(std::int32_t rateIndex);

// The unknowns of the fit: the ten band levels, then the preamp.
inline constexpr std::size_t kFitUnknowns = EQ_BAND_COUNT + 1;
using RealLevels = std::array<double, kFitUnknowns>;
using WholeLevels = std::array<std::int32_t, kFitUnknowns>;

// A target whose median over the grid lies beyond this is a measurement
// (a sound pressure level of 80 dB), not a correction: eqctl import refuses
// it unless asked to move it to a median of 0 dB.
inline constexpr double kMeasurementMedianDb = 30;

// The median of `targetDb` over FitGridHz(rateIndex).
double TargetMedianDb(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex);

struct LevelFit {
  std::int32_t PreampDb = 0;
  std::int32_t BandDb[EQ_BAND_COUNT] = {};
  std::vector<double> GridHz, TargetDb, ResultDb;  // the grid, and both curves on it
  double RmsErrorDb = 0, MaxErrorDb = 0, MaxErrorHz = 0;
};

// Fits `targetDb(hz)`, an absolute gain (0 dB: the input's level), with set
// `rateIndex`, and always ends. Candidates: the continuous problem solved
// with and without a small restraint on the levels (see Restraint), each
// rounded and improved by single whole-level steps; the restrained one
// improved further without it; and flat bands with the best preamp. Of those
// whose RMS error is within 0.1 dB of the best one's, the one with the
// smallest levels (by the restraint's measure) is taken, so the result is
// never worse than flat bands, and never wild where tame levels do as well.
LevelFit FitLevels(const std::function<double(double hz)>& targetDb, std::int32_t rateIndex);

// The stages of FitLevels on their own, on a target given on
// FitGridHz(rateIndex). With kSmallLevels a stage adds to the squared error
// a small cost of the band levels and of the differences between neighbours:
// where bands overlap (12, 14 and 16 kHz in the 44100 Hz set), large levels
// of opposite sign would otherwise buy a hundredth of a decibel.

// Levels as real numbers within -16..+16 whose modelled response comes
// nearest: damped Gauss-Newton (Levenberg-Marquardt) steps from flat bands
// and the preamp that meets the target's mean level.
RealLevels SolveContinuousLevels(const std::vector<double>& targetDb, std::int32_t rateIndex,
                                 double restraint);

// From `start`, steps of 1 dB of any one level within -16..+16, the best
// first, while one lowers the squared error of the real response (with the
// restraint's cost when asked).
WholeLevels SearchWholeLevels(WholeLevels start, const std::vector<double>& targetDb,
                              std::int32_t rateIndex, double restraint);

// The restraint's measure of levels: the sum of the squared band levels and
// of the squared differences between neighbouring bands (the preamp is free).
double LevelSize(const WholeLevels& levels, std::int32_t rateIndex);

}  // namespace eq_response
