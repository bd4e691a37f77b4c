// The filter bank on instances of its own: exact arithmetic, limits, frame
// handling, history carry-over, and a differential check against the
// difference equations written out independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filter_bank.h"
#include "filter_bank_instance.h"
#include "reference_filter_bank.h"
#include "settings_fixtures.h"

namespace {

using Samples = std::vector<std::int16_t>;
using test_support::FlatSettings;
using test_support::kUntouched;
using test_support::ReferenceFilterBank;

using Bank = test_support::FilterBankInstance;

// The model prepared with `settings` and the set `rateIndex`, histories clear.
ReferenceFilterBank ReferenceFor(const EQ_Settings& settings, std::int32_t rateIndex) {
  ReferenceFilterBank reference;
  reference.Prepare(settings, rateIndex);
  return reference;
}

Samples Noise(std::size_t count, int amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-amplitude, amplitude);
  Samples samples(count);
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  return samples;
}

TEST(FilterBank, AtZeroDbEverySampleIsHalvedArithmetically) {
  Bank bank(FlatSettings());
  const Samples input = {-32768, -3, -1, 0, 1, 3, 32767};
  EXPECT_EQ(bank.Run(input, 1), (Samples{-16384, -2, -1, 0, 0, 1, 16383}));
}

// Skipped bands stay at rest while the input history follows the input; the
// next block, with every band active, depends on both.
TEST(FilterBank, AtZeroDbTheSectionsRestWhileTheInputHistoryFollows) {
  Bank bank(FlatSettings());
  ReferenceFilterBank reference = ReferenceFor(FlatSettings(), 0);
  const Samples flat = {-32768, -3, -1, 0, 1, 3, 32767, 20000, -7};
  ASSERT_EQ(bank.Run(flat, 1), reference.Run(flat, 1));

  const EQ_Settings active = FlatSettings(0, 6);
  bank.ChangeSettings(active);
  reference.Prepare(active, 0);
  const Samples silence(32, 0);
  EXPECT_EQ(bank.Run(silence, 1), reference.Run(silence, 1));
}

TEST(FilterBank, PreampAtPlus16SaturatesOnlyTheOutputSample) {
  Bank bank(FlatSettings(16));
  EXPECT_EQ(bank.Run({5000, 10000, -10000, 32767, -32768}, 1),
            (Samples{15773, 31547, -31548, 32767, -32768}));
}

TEST(FilterBank, FullScaleSquareWaveWithEverythingAtPlus16ReachesBothRails) {
  Bank bank(FlatSettings(16, 16));
  Samples input;
  for (int i = 0; i < 400; ++i) input.push_back((i / 20) % 2 ? -32768 : 32767);
  const Samples output = bank.Run(input, 1);
  EXPECT_NE(std::find(output.begin(), output.end(), 32767), output.end());
  EXPECT_NE(std::find(output.begin(), output.end(), -32768), output.end());
}

TEST(FilterBank, ImpulseResponsesMatchTheExactArithmetic) {
  struct Case {
    std::int32_t rateIndex, band, db;
    std::int16_t impulse;
    Samples expected;
  };
  const Case cases[] = {
      {0, 4, 6, 10000, {5219, 416, 368, 318, 268, 217, 167, 119}},
      {4, 9, 12, -20000, {-19878, 13209, -4457, 1503, -509, 172, -60, 20}},
  };
  for (const Case& c : cases) {
    EQ_Settings settings = FlatSettings();
    settings.BandDb[c.band] = c.db;
    Bank bank(settings, c.rateIndex);
    Samples input(8, 0);
    input[0] = c.impulse;
    EXPECT_EQ(bank.Run(input, 1), c.expected) << "rate index " << c.rateIndex;
    // The model that other tests compare with gives the same figures.
    EXPECT_EQ(ReferenceFor(settings, c.rateIndex).Run(input, 1), c.expected);
  }
}

TEST(FilterBank, LevelsOutsideTheRangeCountAsTheNearestLimit) {
  struct Case {
    std::int32_t level, gainDb, storedBandDb;
  };
  const Case cases[] = {
      {-17, -16, -17}, {-20, -16, -20}, {-21, -16, -20}, {-1000, -16, -20}, {INT32_MIN, -16, -20},
      {17, 16, 17},    {20, 16, 20},    {21, 16, 20},    {1000, 16, 20},    {INT32_MAX, 16, 20},
      {-16, -16, -16}, {0, 0, 0},       {16, 16, 16},    {-5, -5, -5},
  };
  const Samples loud = {5000, 10000, -10000, 3000, 0, -32768};
  Samples impulse(48, 0);
  impulse[0] = 4000;
  impulse[1] = -1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Bank preamp(FlatSettings(c.level, 0));
    EXPECT_EQ(preamp.Run(loud, 1), ReferenceFor(FlatSettings(c.gainDb, 0), 0).Run(loud, 1));

    EQ_Settings settings = FlatSettings(0, c.level);
    settings.ClampBands = 0;
    Bank bands(settings);
    EXPECT_EQ(bands.Run(impulse, 1), ReferenceFor(FlatSettings(0, c.gainDb), 0).Run(impulse, 1));
    // What the copy keeps shows in no output (+20 and +25 give the same gain),
    // so the copy itself is read.
    for (int b = 0; b < EQ_BAND_COUNT; ++b)
      EXPECT_EQ(bands.state.Settings.BandDb[b], c.storedBandDb);
    EXPECT_EQ(bands.state.Settings.ClampBands, 1);
    EXPECT_EQ(preamp.state.Settings.PreampDb, c.level);
  }
}

TEST(FilterBank, EachRateIndexTakesItsOwnSetInBandOrder) {
  // A different level in every band, so that bands taken out of order, or
  // from another set, change the output.
  EQ_Settings settings = FlatSettings();
  const std::int32_t levels[EQ_BAND_COUNT] = {-12, 9, -6, 3, 12, -9, 6, -3, 8, -15};
  std::copy(std::begin(levels), std::end(levels), std::begin(settings.BandDb));
  Samples input = Noise(400, 3000, 11);
  input[0] = 12000;
  for (std::int32_t rate = 0; rate < EQ_RATE_INDEX_COUNT; ++rate) {
    Bank bank(settings, rate);
    EXPECT_EQ(bank.Run(input, 1), ReferenceFor(settings, rate).Run(input, 1))
        << "rate index " << rate;
  }
}

TEST(FilterBank, TrailingPartialFrameIsReportedButNotWritten) {
  Bank bank(FlatSettings());
  const Samples input(12, 1000);
  const Samples output = bank.Run(input, 2, 23);  // five stereo frames and three bytes
  EXPECT_EQ(bank.stream.OutLength, 23);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(output[i], 500) << i;
  EXPECT_EQ(output[10], kUntouched);
  EXPECT_EQ(output[11], kUntouched);

  const Samples nothing = bank.Run(input, 2, 0);
  EXPECT_EQ(bank.stream.OutLength, 0);
  EXPECT_EQ(nothing, Samples(12, kUntouched));
}

TEST(FilterBank, FilteringInPlaceGivesTheSameSamplesAsSeparateBuffers) {
  EQ_Settings settings = FlatSettings(-3, 0);
  settings.BandDb[0] = 9;
  settings.BandDb[5] = -12;
  settings.BandDb[9] = 16;
  const Samples input = Noise(3 * 500, 32767, 7);
  const Samples expected = ReferenceFor(settings, 1).Run(input, 3);

  Bank separate(settings, 1);
  EXPECT_EQ(separate.Run(input, 3), expected);
  Bank inPlace(settings, 1);
  Samples buffer = input;
  inPlace.stream = {
      buffer.data(), static_cast<std::int32_t>(buffer.size() * 2), 0, buffer.data(), 0, 0, 3, 1};
  ASSERT_EQ(PrepareFilters(inPlace.state, inPlace.state.Settings), EQ_OK);
  ASSERT_EQ(RunFilters(inPlace.state), EQ_OK);
  EXPECT_EQ(buffer, expected);
}

TEST(FilterBank, MatchesTheDifferenceEquationsForAnyLayoutAndBlockSplit) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> level(-18, 18), loud(-32768, 32767), quiet(-3000, 3000);
  for (int trial = 0; trial < 48; ++trial) {
    const int channels = 1 + trial % EQ_MAX_CHANNELS;
    const std::int32_t rate = trial % EQ_RATE_INDEX_COUNT;
    EQ_Settings settings = FlatSettings(level(random));
    for (auto& db : settings.BandDb) db = (random() % 3 == 0) ? 0 : level(random);
    SCOPED_TRACE(testing::Message() << "trial " << trial);

    Samples input(static_cast<std::size_t>(channels) * 600);
    for (auto& s : input) s = static_cast<std::int16_t>(trial % 2 ? loud(random) : quiet(random));

    Bank bank(settings, rate);
    const std::size_t split = static_cast<std::size_t>(channels) * (random() % 600);
    Samples output =
        bank.Run(Samples(input.begin(), input.begin() + static_cast<long>(split)), channels);
    const Samples rest =
        bank.Run(Samples(input.begin() + static_cast<long>(split), input.end()), channels);
    output.insert(output.end(), rest.begin(), rest.end());

    EXPECT_EQ(output, ReferenceFor(settings, rate).Run(input, channels));
  }
}

TEST(FilterBank, BandAtZeroDbFreezesItsHistoryAndResumesFromIt) {
  EQ_Settings active = FlatSettings();
  active.BandDb[4] = 6;
  EQ_Settings resumed = active;
  resumed.BandDb[3] = -9;  // at 0 dB until then: resumes from zero
  Bank bank(active, 0);
  ReferenceFilterBank reference = ReferenceFor(active, 0);
  Samples impulse(64, 0);
  impulse[0] = 12000;
  ASSERT_EQ(bank.Run(impulse, 1), reference.Run(impulse, 1));

  // At 0 dB the band is skipped while the input goes on.
  bank.ChangeSettings(FlatSettings());
  reference.Prepare(FlatSettings(), 0);
  ASSERT_EQ(bank.Run(impulse, 1), reference.Run(impulse, 1));

  // Given a gain again over silence, only band 4's frozen tail can sound.
  bank.ChangeSettings(resumed);
  reference.Prepare(resumed, 0);
  const Samples silence(64, 0);
  const Samples expected = reference.Run(silence, 1);
  ASSERT_NE(expected, silence);
  EXPECT_EQ(bank.Run(silence, 1), expected);
}

TEST(FilterBank, BuiltCoefficientsStayUntilTheyAreMarkedStale) {
  EQ_Settings settings = FlatSettings(2);
  settings.BandDb[2] = 5;
  Bank bank(settings, 0);
  ReferenceFilterBank built = ReferenceFor(settings, 0);
  const Samples first = Noise(64, 3000, 3);
  ASSERT_EQ(bank.Run(first, 1), built.Run(first, 1));

  EQ_Settings changed = settings;
  changed.BandDb[2] = -9;
  changed.PreampDb = 10;
  bank.state.Settings = changed;
  bank.stream.RateIndex = 3;
  ReferenceFilterBank rebuilt = built;
  rebuilt.Prepare(changed, 3);
  const Samples next = Noise(64, 3000, 4);
  const Samples kept = built.Run(next, 1);
  ASSERT_NE(kept, rebuilt.Run(next, 1));
  EXPECT_EQ(bank.Run(next, 1), kept);
}

TEST(FilterBank, SwitchedOffChangesNothingAtAll) {
  Bank bank(FlatSettings(4, 4));
  ReferenceFilterBank reference = ReferenceFor(FlatSettings(4, 4), 0);
  const Samples block = Noise(40, 3000, 5);
  ASSERT_EQ(bank.Run(block, 2), reference.Run(block, 2));
  bank.state.Settings.Enabled = 0;
  bank.state.FiltersReady = 0;
  bank.state.Settings.BandDb[0] = 99;
  const EQ_State before = bank.state;
  EXPECT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_DISABLED);
  // The engine switches on again only through a re-read, which rebuilds from
  // the new copy, so what this call leaves here shows in no output.
  EXPECT_EQ(bank.state.PreampGain, before.PreampGain);
  EXPECT_EQ(std::memcmp(bank.state.Bands, before.Bands, sizeof before.Bands), 0);
  EXPECT_EQ(std::memcmp(&bank.state.Settings, &before.Settings, sizeof before.Settings), 0);
  EXPECT_EQ(bank.state.FiltersReady, 0);

  // The histories do: switched on, the bank continues from the block before.
  bank.state.Settings.Enabled = 1;
  EQ_Settings on = FlatSettings(4, 4);
  on.BandDb[0] = 99;
  reference.Prepare(on, 0);
  const Samples next = Noise(40, 3000, 6);
  EXPECT_EQ(bank.Run(next, 2), reference.Run(next, 2));
}

TEST(FilterBank, SlotsBeyondTheCurrentChannelCountKeepTheirHistories) {
  Bank bank(FlatSettings(0, 6));
  ReferenceFilterBank reference = ReferenceFor(FlatSettings(0, 6), 0);
  Samples four(4 * 32);
  for (std::size_t i = 0; i < four.size(); ++i) four[i] = static_cast<std::int16_t>(i * 97 % 2000);
  ASSERT_EQ(bank.Run(four, 4), reference.Run(four, 4));
  const Samples two(2 * 32, 500);
  ASSERT_EQ(bank.Run(two, 2), reference.Run(two, 2));
  // Slots 2 and 3 resume from where the four-channel block left them.
  const Samples again(4 * 32, 0);
  EXPECT_EQ(bank.Run(again, 4), reference.Run(again, 4));
}

}  // namespace
