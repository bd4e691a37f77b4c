#include "rate_sets.h"

#include "levels.h"

namespace eq_tools {

// The engine's choice, whose fallback for rates of 0 or less is the default.
RateChoice RateIndexForSampleRate(std::int32_t sampleRateHz) {
  return coefficient_rule::NearestStoredSet(sampleRateHz);
}

bool ParseRateIndex(std::string_view text, std::int32_t* rateIndex, std::string* why) {
  std::string problem;
  if (ParseNumberInRange(text, 0, EQ_RATE_INDEX_COUNT - 1, rateIndex, &problem)) return true;
  if (why != nullptr) *why = problem + "; rate indexes are 0 to 5";
  return false;
}

}  // namespace eq_tools
