#include "headroom.h"

#include <cmath>

#include "curve_fit.h"
#include "levels.h"
#include "rate_sets.h"
#include "response.h"

namespace eq_response {
namespace {

constexpr double kLowestHz = 20;
constexpr int kPointsPerOctave = 96;

}  // namespace

std::vector<double> HeadroomGridHz(std::int32_t rateIndex) {
  const eq_tools::RateSet& set = eq_tools::kRateSets[rateIndex];
  const double highestHz = UpperLimitHz(rateIndex);
  const int steps =
      static_cast<int>(std::ceil(kPointsPerOctave * std::log2(highestHz / kLowestHz)));
  std::vector<double> grid;
  for (int i = 0; i <= steps; ++i) {
    grid.push_back(kLowestHz * std::pow(highestHz / kLowestHz, static_cast<double>(i) / steps));
  }
  for (const std::int32_t centre : set.CentresHz) grid.push_back(centre);
  return grid;
}

ResponsePeak PeakOfResponse(const EQ_Settings& settings, std::int32_t rateIndex) {
  const EngineResponse response(settings, rateIndex);
  const double rateHz = eq_tools::kRateSets[rateIndex].RateHz;
  ResponsePeak peak{-INFINITY, 0};
  for (const double hz : HeadroomGridHz(rateIndex)) {
    const double gainDb = response.GainDb(hz / rateHz);
    if (gainDb > peak.GainDb) peak = {gainDb, hz};
  }
  return peak;
}

PreampChoice ChooseAutoPreamp(const EQ_Settings& settings, std::int32_t rateIndex) {
  EQ_Settings trial = settings;
  PreampChoice choice;
  // The preamp only scales the response, and its gain rises with its level:
  // the first level from the top that fits is the largest.
  for (std::int32_t preamp = eq_tools::kMaxLevelDb; preamp >= eq_tools::kMinLevelDb; --preamp) {
    trial.PreampDb = preamp;
    choice = {preamp, PeakOfResponse(trial, rateIndex), false};
    if (choice.Peak.GainDb <= 0) {
      choice.Fits = true;
      break;
    }
  }
  return choice;
}

}  // namespace eq_response
