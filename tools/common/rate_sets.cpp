#include "rate_sets.h"

#include <cmath>

#include "levels.h"

namespace eq_tools {

// Sets 0 and 1 carry the same centres at 48000 and 44100 Hz; sets 2 to 5 are
// fixed by their ratios alone and come out round at these rates.
const RateSet kRateSets[EQ_RATE_INDEX_COUNT] = {
    {48000, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {44100, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {22050, {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000}},
    {11025, {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500}},
    {16000, {62, 62, 62, 124, 250, 500, 1000, 2000, 4000, 8000}},
    {8000, {62, 62, 62, 62, 124, 250, 500, 1000, 2000, 4000}},
};

RateChoice RateIndexForSampleRate(std::int32_t sampleRateHz) {
  if (sampleRateHz <= 0) return {kDefaultRateIndex, false};
  RateChoice best{kDefaultRateIndex, false};
  double bestDistance = INFINITY;
  for (std::int32_t index = 0; index < EQ_RATE_INDEX_COUNT; ++index) {
    if (kRateSets[index].RateHz == sampleRateHz) return {index, true};
    // Distance by ratio: twice the rate is as far as half of it.
    const double distance = std::fabs(std::log(double(sampleRateHz) / kRateSets[index].RateHz));
    if (distance < bestDistance) {
      bestDistance = distance;
      best.RateIndex = index;
    }
  }
  return best;
}

bool ParseRateIndex(std::string_view text, std::int32_t* rateIndex, std::string* why) {
  std::string problem;
  if (ParseNumberInRange(text, 0, EQ_RATE_INDEX_COUNT - 1, rateIndex, &problem)) return true;
  if (why != nullptr) *why = problem + "; rate indexes are 0 to 5";
  return false;
}

}  // namespace eq_tools
