#include "coefficient_rule.h"

#include <cmath>
#include <numbers>

namespace coefficient_rule {
namespace {

constexpr std::int32_t kFallbackRateIndex = 1;
constexpr double kQ27One = 134217728.0;

// Single precision first: without it a few stored words come out one
// sixth-decimal unit (134) off.
std::int32_t StoredWord(double exact) {
  const double single = static_cast<float>(exact);
  const double sixDecimals = std::round(single * 1e6) / 1e6;
  return static_cast<std::int32_t>(std::llround(sixDecimals * kQ27One));
}

}  // namespace

const StoredSet kStoredSets[EQ_RATE_INDEX_COUNT] = {
    {48000, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {44100, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {22050, {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000}},
    {11025, {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500}},
    {16000, {62, 62, 62, 124, 250, 500, 1000, 2000, 4000, 8000}},
    {8000, {62, 62, 62, 62, 124, 250, 500, 1000, 2000, 4000}},
};

SetChoice NearestStoredSet(double rateHz) {
  if (!(rateHz > 0)) return {kFallbackRateIndex, false};
  SetChoice best{kFallbackRateIndex, false};
  double bestDistance = INFINITY;
  for (std::int32_t index = 0; index < EQ_RATE_INDEX_COUNT; ++index) {
    if (kStoredSets[index].RateHz == rateHz) return {index, true};
    const double distance = std::fabs(std::log(rateHz / kStoredSets[index].RateHz));
    if (distance < bestDistance) {
      bestDistance = distance;
      best.RateIndex = index;
    }
  }
  return best;
}

EQ_BandSection SectionForCentre(double centreHz, double rateHz) {
  // The lower -3 dB edge half an octave below the centre, on the unwarped
  // digital frequency axis.
  const double w0 = 2 * std::numbers::pi * centreHz / rateHz;
  const double w1 = w0 / std::numbers::sqrt2;
  const double s = std::sin(w1);
  const double d = std::cos(w1) - std::cos(w0);
  const double beta = (s - d) / (s + d);
  const double alpha = (1 - beta) / 2;
  const double gamma = (1 + beta) * std::cos(w0);
  return {StoredWord(alpha), StoredWord(beta), StoredWord(gamma), 0};
}

void CentresForRate(double rateHz, double (&centresHz)[EQ_BAND_COUNT]) {
  const StoredSet& nearest = kStoredSets[NearestStoredSet(rateHz).RateIndex];
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    centresHz[band] = std::fmin(nearest.CentresHz[band], kHighestCentreRatio * rateHz);
  }
}

void DeriveSetForRate(double rateHz, EQ_BandSection (&set)[EQ_BAND_COUNT]) {
  double centresHz[EQ_BAND_COUNT];
  CentresForRate(rateHz, centresHz);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    set[band] = SectionForCentre(centresHz[band], rateHz);
  }
}

const EQ_BandSection* SetForRate(double rateHz, EQ_BandSection (&derived)[EQ_BAND_COUNT],
                                 std::int32_t* rateIndex) {
  const SetChoice choice = NearestStoredSet(rateHz);
  *rateIndex = choice.RateIndex;
  if (choice.Exact) return nullptr;
  DeriveSetForRate(rateHz, derived);
  return derived;
}

void UseSetForRate(EQ_State& state, double rateHz, EQ_BandSection (&derived)[EQ_BAND_COUNT],
                   std::int32_t* rateIndex) {
  state.CoefficientSet = SetForRate(rateHz, derived, rateIndex);
  state.CoefficientSetRateHz =
      rateHz > 0 ? static_cast<std::int32_t>(std::fmin(rateHz, double{INT32_MAX})) : 0;
}

}  // namespace coefficient_rule
