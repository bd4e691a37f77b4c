// Re-derives the filter bank's constant tables from their rules and compares
// every word, so that no entry can be mistyped.
#include <gtest/gtest.h>

#include "filter_tables.h"
#include "reference_filter_bank.h"

namespace {

using test_support::GainQ27ByRule;
using test_support::SectionByRule;

TEST(GainTableQ27, EveryEntryIsTheNineDecimalGainTimes2To27) {
  for (std::int32_t db = kMinGainDb; db <= kMaxGainDb; ++db) {
    EXPECT_EQ(GainTableQ27[db - kMinGainDb], GainQ27ByRule(db)) << db << " dB";
  }
  EXPECT_EQ(GainTableQ27[0 - kMinGainDb], 134217728);  // 0 dB is exactly 1.0
  // Literal words, among them the two that rounding to nine decimals puts one up.
  EXPECT_EQ(GainTableQ27[-16 - kMinGainDb], 21272076);
  EXPECT_EQ(GainTableQ27[-13 - kMinGainDb], 30047607);
  EXPECT_EQ(GainTableQ27[2 - kMinGainDb], 168970109);
  EXPECT_EQ(GainTableQ27[16 - kMinGainDb], 846856612);
}

TEST(BandCoefficientSets, EveryWordFollowsFromItsCentreFrequency) {
  for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      const test_support::SectionWords rule = SectionByRule(set, band);
      const EQ_BandSection& entry = BandCoefficientSets[set][band];
      SCOPED_TRACE(testing::Message() << "set " << set << " band " << band);
      EXPECT_EQ(entry.Alpha, rule.Alpha);
      EXPECT_EQ(entry.Beta, rule.Beta);
      EXPECT_EQ(entry.Gamma, rule.Gamma);
      EXPECT_EQ(entry.GainDelta, 0);
    }
  }
  // One entry of each set, written out.
  const struct {
    int Set, Band;
    std::int32_t Alpha, Beta, Gamma;
  } literal[] = {
      {0, 0, 371649, 133474430, 267683837},   {1, 9, 50869727, 32478140, -108508456},
      {2, 9, 44658802, 44900125, -179113424}, {3, 1, 1655978, 130905906, 264958143},
      {4, 9, 44472642, 45272579, -179490307}, {5, 4, 4465961, 125285941, 258273966},
  };
  for (const auto& p : literal) {
    const EQ_BandSection& entry = BandCoefficientSets[p.Set][p.Band];
    EXPECT_EQ(entry.Alpha, p.Alpha) << "set " << p.Set;
    EXPECT_EQ(entry.Beta, p.Beta) << "set " << p.Set;
    EXPECT_EQ(entry.Gamma, p.Gamma) << "set " << p.Set;
  }
}

}  // namespace
