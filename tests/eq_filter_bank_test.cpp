// The filter bank on instances of its own: exact arithmetic, limits, frame
// handling, history carry-over, and a differential check against the
// difference equations written out independently.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "filter_bank.h"
#include "filter_tables.h"
#include "settings_fixtures.h"

namespace {

using Samples = std::vector<std::int16_t>;
using test_support::FlatSettings;

constexpr std::int16_t kUntouched = 0x5A5A;

// One independent filter-bank instance with its own stream record.
struct Bank {
  EQ_State state{};
  EQ_StreamParams stream{};

  explicit Bank(const EQ_Settings& settings, std::int32_t rateIndex = 0) {
    state.Stream = &stream;
    state.Settings = settings;
    stream.RateIndex = rateIndex;
  }

  // Prepares and filters one block; bytes of `inLength` (default: all) beyond
  // the last whole frame keep kUntouched in the result.
  Samples Run(const Samples& input, std::int32_t channels, std::int32_t inLength = -1) {
    Samples output(input.size(), kUntouched);
    stream.InBuffer = input.data();
    stream.OutBuffer = output.data();
    stream.InLength = inLength >= 0 ? inLength : static_cast<std::int32_t>(input.size() * 2);
    stream.Channels = channels;
    EXPECT_EQ(PrepareFilters(state, state.Settings), EQ_OK);
    EXPECT_EQ(RunFilters(state), EQ_OK);
    return output;
  }

  // Makes the next Run rebuild from new settings, as a re-read would.
  void ChangeSettings(const EQ_Settings& settings) {
    state.Settings = settings;
    state.FiltersReady = 0;
  }
};

std::int32_t GainOf(std::int32_t db) {
  return GainTableQ27[db - kMinGainDb];
}

// The equations computed channel by channel with every band (a band at 0 dB
// adds nothing), products in 64 bits and wrapping done by hand.
struct ReferenceBank {
  EQ_State state;

  static std::int32_t Wrap(std::int64_t value) {
    std::int64_t low = value & 0xFFFFFFFF;
    if (low >= 0x80000000LL) low -= 0x100000000LL;
    return static_cast<std::int32_t>(low);
  }
  static std::int32_t Q(std::int64_t a, std::int64_t b) { return Wrap((a * b) >> 27); }

  Samples Run(const Samples& input, int channels) {
    Samples output(input.size());
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    for (int k = 0; k < channels; ++k) {
      for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k);
        const std::int64_t x = input[at];
        auto& in = state.InHistory[k];
        const std::int32_t d = Wrap(x - in.X2);
        in.X2 = in.X1;
        in.X1 = static_cast<std::int32_t>(x);
        std::int64_t sum = 0;
        for (int b = 0; b < EQ_BAND_COUNT; ++b) {
          const EQ_BandSection& c = state.Bands[b];
          if (c.GainDelta == 0) continue;  // frozen history
          auto& h = state.OutHistory[k][b];
          const std::int32_t y =
              Wrap(std::int64_t{Q(d, c.Alpha)} - Q(h.Y2, c.Beta) + Q(h.Y1, c.Gamma));
          h.Y2 = h.Y1;
          h.Y1 = y;
          sum = Wrap(sum + Q(c.GainDelta, y));
        }
        std::int64_t t = Q(Wrap(x + sum), state.PreampGain) >> 1;
        output[at] = static_cast<std::int16_t>(t > 32767 ? 32767 : (t < -32768 ? -32768 : t));
      }
    }
    return output;
  }
};

TEST(FilterBank, AtZeroDbEverySampleIsHalvedArithmetically) {
  Bank bank(FlatSettings());
  const Samples input = {-32768, -3, -1, 0, 1, 3, 32767};
  EXPECT_EQ(bank.Run(input, 1), (Samples{-16384, -2, -1, 0, 0, 1, 16383}));
  for (const auto& slot : bank.state.OutHistory) {
    for (const auto& band : slot) EXPECT_EQ(band.Y1 | band.Y2, 0);
  }
  EXPECT_EQ(bank.state.InHistory[0].X1, 32767);
  EXPECT_EQ(bank.state.InHistory[0].X2, 3);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EQ_Settings settings = FlatSettings(c.level, c.level);
    settings.ClampBands = 0;
    Bank bank(settings);
    ASSERT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_OK);
    EXPECT_EQ(bank.state.PreampGain, GainOf(c.gainDb));
    for (int b = 0; b < EQ_BAND_COUNT; ++b) {
      EXPECT_EQ(bank.state.Bands[b].GainDelta, GainOf(c.gainDb) - 134217728);
      EXPECT_EQ(bank.state.Settings.BandDb[b], c.storedBandDb);
    }
    EXPECT_EQ(bank.state.Settings.PreampDb, c.level);
    EXPECT_EQ(bank.state.Settings.ClampBands, 1);
  }
}

TEST(FilterBank, EachRateIndexTakesItsOwnSetInBandOrder) {
  for (std::int32_t rate = 0; rate < EQ_RATE_INDEX_COUNT; ++rate) {
    Bank bank(FlatSettings(0, 3), rate);
    ASSERT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_OK);
    for (int b = 0; b < EQ_BAND_COUNT; ++b) {
      const EQ_BandSection& want = BandCoefficientSets[rate][b];
      const EQ_BandSection& got = bank.state.Bands[b];
      EXPECT_EQ(got.Alpha, want.Alpha);
      EXPECT_EQ(got.Beta, want.Beta);
      EXPECT_EQ(got.Gamma, want.Gamma);
    }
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

TEST(FilterBank, FilteringInPlaceGivesTheSameSamples) {
  EQ_Settings settings = FlatSettings(-3, 0);
  settings.BandDb[0] = 9;
  settings.BandDb[5] = -12;
  settings.BandDb[9] = 16;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  Samples input(3 * 500);
  for (auto& s : input) s = static_cast<std::int16_t>(sample(random));

  Bank separate(settings, 1);
  const Samples expected = separate.Run(input, 3);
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

    ReferenceBank reference{};
    Bank gains(settings, rate);
    ASSERT_EQ(PrepareFilters(gains.state, gains.state.Settings), EQ_OK);
    reference.state = gains.state;
    EXPECT_EQ(output, reference.Run(input, channels));
  }
}

TEST(FilterBank, BandAtZeroDbFreezesItsHistoryAndResumesFromIt) {
  EQ_Settings active = FlatSettings();
  active.BandDb[4] = 6;
  Bank bank(active, 0);
  const Samples block(64, 0);
  Samples impulse = block;
  impulse[0] = 12000;
  bank.Run(impulse, 1);
  const EQ_OutputHistory frozen = bank.state.OutHistory[0][4];
  ASSERT_NE(frozen.Y1, 0);
  EXPECT_EQ(bank.state.OutHistory[0][3].Y1 | bank.state.OutHistory[0][3].Y2, 0);

  bank.ChangeSettings(FlatSettings());
  bank.Run(impulse, 1);
  EXPECT_EQ(bank.state.OutHistory[0][4].Y1, frozen.Y1);
  EXPECT_EQ(bank.state.OutHistory[0][4].Y2, frozen.Y2);

  // Given a gain again, the section continues from the frozen values.
  bank.ChangeSettings(active);
  ASSERT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_OK);
  ReferenceBank reference{bank.state};
  EXPECT_EQ(bank.Run(block, 1), reference.Run(block, 1));
  EXPECT_NE(bank.state.OutHistory[0][4].Y1, 0);
}

TEST(FilterBank, BuiltCoefficientsStayUntilTheyAreMarkedStale) {
  EQ_Settings settings = FlatSettings(2);
  settings.BandDb[2] = 5;
  Bank bank(settings, 0);
  bank.Run(Samples(8, 100), 1);
  const EQ_State built = bank.state;

  bank.state.Settings.BandDb[2] = -9;
  bank.state.Settings.PreampDb = 10;
  bank.stream.RateIndex = 3;
  bank.Run(Samples(8, 100), 1);
  EXPECT_EQ(bank.state.PreampGain, built.PreampGain);
  EXPECT_EQ(std::memcmp(bank.state.Bands, built.Bands, sizeof built.Bands), 0);
}

TEST(FilterBank, SwitchedOffChangesNothingAtAll) {
  Bank bank(FlatSettings(4, 4));
  bank.Run(Samples(40, 3000), 2);
  bank.state.Settings.Enabled = 0;
  bank.state.FiltersReady = 0;
  bank.state.Settings.BandDb[0] = 99;
  const EQ_State before = bank.state;
  EXPECT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_DISABLED);
  EXPECT_EQ(std::memcmp(&bank.state, &before, sizeof before), 0);
}

TEST(FilterBank, SlotsBeyondTheCurrentChannelCountKeepTheirHistories) {
  Bank bank(FlatSettings(0, 6));
  Samples four(4 * 32);
  for (std::size_t i = 0; i < four.size(); ++i) four[i] = static_cast<std::int16_t>(i * 97 % 2000);
  bank.Run(four, 4);
  const EQ_State afterFour = bank.state;
  bank.Run(Samples(2 * 32, 500), 2);
  for (int slot = 2; slot < 4; ++slot) {
    EXPECT_EQ(std::memcmp(&bank.state.InHistory[slot], &afterFour.InHistory[slot],
                          sizeof afterFour.InHistory[slot]),
              0);
    EXPECT_EQ(std::memcmp(bank.state.OutHistory[slot], afterFour.OutHistory[slot],
                          sizeof afterFour.OutHistory[slot]),
              0);
  }
}

}  // namespace
