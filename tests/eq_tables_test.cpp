// Re-derives the filter bank's constant tables from their rules and compares
// every word, so that no entry can be mistyped.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "filter_tables.h"

namespace {

// Rounds to six decimals the value that single precision holds, then scales by 2^27.
std::int32_t StoredWord(double exact) {
  const double single = static_cast<float>(exact);
  const double sixDecimals = std::round(single * 1e6) / 1e6;
  return static_cast<std::int32_t>(std::llround(sixDecimals * 134217728.0));
}

struct CoefficientSetRule {
  double rate;
  double centres[EQ_BAND_COUNT];
};

// The sets are fixed by centre-to-rate ratios; at these rates the centres are round.
constexpr CoefficientSetRule kSetRules[EQ_RATE_INDEX_COUNT] = {
    {48000, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {44100, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {22050, {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000}},
    {11025, {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500}},
    {16000, {62, 62, 62, 124, 250, 500, 1000, 2000, 4000, 8000}},
    {8000, {62, 62, 62, 62, 124, 250, 500, 1000, 2000, 4000}},
};

TEST(GainTableQ27, EveryEntryIsTheNineDecimalGainTimes2To27) {
  for (std::int32_t db = kMinGainDb; db <= kMaxGainDb; ++db) {
    const double gain = std::round(std::pow(10.0, db / 20.0) * 1e9) / 1e9;
    EXPECT_EQ(GainTableQ27[db - kMinGainDb], std::llround(gain * 134217728.0)) << db << " dB";
  }
  EXPECT_EQ(GainTableQ27[0 - kMinGainDb], 134217728);  // 0 dB is exactly 1.0
}

TEST(BandCoefficientSets, EveryWordFollowsFromItsCentreFrequency) {
  for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      const double w0 = 2 * std::numbers::pi * kSetRules[set].centres[band] / kSetRules[set].rate;
      const double w1 = w0 / std::numbers::sqrt2;
      const double s = std::sin(w1);
      const double d = std::cos(w1) - std::cos(w0);
      const double beta = (s - d) / (s + d);
      const double alpha = (1 - beta) / 2;
      const double gamma = (1 + beta) * std::cos(w0);
      const EQ_BandSection& entry = BandCoefficientSets[set][band];
      SCOPED_TRACE(testing::Message() << "set " << set << " band " << band);
      EXPECT_EQ(entry.Alpha, StoredWord(alpha));
      EXPECT_EQ(entry.Beta, StoredWord(beta));
      EXPECT_EQ(entry.Gamma, StoredWord(gamma));
      EXPECT_EQ(entry.GainDelta, 0);
    }
  }
}

}  // namespace
