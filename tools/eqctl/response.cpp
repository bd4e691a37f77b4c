#include "response.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "coefficient_rule.h"
#include "filter_tables.h"
#include "levels.h"

namespace eq_response {
namespace {

constexpr double kQ27One = 134217728.0;  // 1.0 in Q27

double GainForLevel(std::int32_t levelDb) {
  return GainTableQ27[eq_tools::LimitLevel(levelDb) - kMinGainDb] / kQ27One;
}

}  // namespace

double LevelGainDb(std::int32_t levelDb) {
  return 20.0 * std::log10(GainForLevel(levelDb));
}

bool CentresForRate(double rateHz, double (&centresHz)[EQ_BAND_COUNT]) {
  const coefficient_rule::SetChoice choice = coefficient_rule::NearestStoredSet(rateHz);
  if (!choice.Exact) {
    coefficient_rule::CentresForRate(rateHz, centresHz);
    return false;
  }
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    centresHz[band] = coefficient_rule::kStoredSets[choice.RateIndex].CentresHz[band];
  }
  return true;
}

EngineResponse::EngineResponse(const EQ_Settings& settings, std::int32_t rateIndex)
    : EngineResponse(settings, BandCoefficientSets[rateIndex]) {}

EngineResponse EngineResponse::ForRate(const EQ_Settings& settings, double rateHz) {
  EQ_BandSection derived[EQ_BAND_COUNT];
  std::int32_t rateIndex = 0;
  const EQ_BandSection* set = coefficient_rule::SetForRate(rateHz, derived, &rateIndex);
  return set != nullptr ? EngineResponse(settings, set) : EngineResponse(settings, rateIndex);
}

EngineResponse::EngineResponse(const EQ_Settings& settings, const EQ_BandSection* sections) {
  static_assert(eq_tools::kMinLevelDb == kMinGainDb && eq_tools::kMaxLevelDb == kMaxGainDb);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    const EQ_BandSection& entry = sections[band];
    sections_[band] = {entry.Alpha / kQ27One, entry.Beta / kQ27One, entry.Gamma / kQ27One,
                       GainForLevel(settings.BandDb[band]) - 1.0};
  }
  outputGain_ = GainForLevel(settings.PreampDb) / 2.0;
}

double EngineResponse::GainDb(double cyclesPerSample) const {
  // H(z) = 1 + sum of GainDelta * Alpha (1 - z^-2) / (1 - Gamma z^-1 + Beta z^-2),
  // the dry sample plus each weighted band-pass section, at z = e^(j w).
  const double w = 2.0 * std::numbers::pi * cyclesPerSample;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> response = 1.0;
  for (const Section& section : sections_) {
    if (section.GainDelta == 0.0) continue;
    response += section.GainDelta * section.Alpha * (1.0 - z2) /
                (1.0 - section.Gamma * z1 + section.Beta * z2);
  }
  return 20.0 * std::log10(std::abs(response) * outputGain_);
}

}  // namespace eq_response
