// The band level meter: argument checks, rate classes, the correlation and
// the scaling, with cases whose levels follow from the arithmetic by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "meter_tables.h"

namespace {

using Levels = std::array<std::int32_t, METER_BAND_COUNT>;
using Samples = std::vector<std::int16_t>;

constexpr Levels kSentinel = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
constexpr Levels kZeros = {};

struct Result {
  std::int32_t status;
  Levels levels;
};

Result Meter(const Samples& block, std::int32_t channels, std::int32_t rate,
             std::int32_t length = -1) {
  Result result{0, kSentinel};
  const std::int32_t bytes = length >= 0 ? length : static_cast<std::int32_t>(block.size() * 2);
  result.status = tuGetWavFreqBand(block.data(), bytes, channels, rate, result.levels.data());
  return result;
}

// A tone of `cycles` per frame and `amplitude`, starting at phase `phase`.
Samples Tone(std::size_t frames, double cyclesPerFrame, double amplitude, double phase = 0) {
  Samples tone(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    tone[n] = static_cast<std::int16_t>(std::lround(
        amplitude *
        std::cos(2 * std::numbers::pi * cyclesPerFrame * static_cast<double>(n) + phase)));
  }
  return tone;
}

// The same frames spread over `channels`, the first channel carrying `first`.
Samples Interleave(const Samples& first, std::int32_t channels, std::int16_t others) {
  Samples block;
  for (const std::int16_t sample : first) {
    block.push_back(sample);
    for (std::int32_t k = 1; k < channels; ++k) block.push_back(others);
  }
  return block;
}

// The meter restated from its definition in exact integer arithmetic: floor
// divisions for the averages, round-half-up for the products and the scale,
// the cosine computed rather than looked up, the phase b(2j + 1) taken whole.
class ExactMeter {
 public:
  static Levels Of(const Samples& block, std::int32_t length, std::int32_t channels,
                   std::int32_t rate) {
    static constexpr std::int64_t kBins[3][METER_BAND_COUNT] = {
        {1, 2, 4, 6, 10, 14, 18, 24, 30, 36},  // below 16000 Hz
        {1, 2, 4, 6, 8, 10, 14, 18, 22, 26},   // 16000 Hz
        {1, 2, 3, 4, 5, 6, 7, 9, 12, 16},      // above 16000 Hz
    };
    const int rateClass = rate < 16000 ? 0 : (rate == 16000 ? 1 : 2);
    const std::int64_t group = std::int64_t{1} << rateClass;
    std::int64_t frames = length / (2 * channels);
    // The adjust follows the block's own length; the cap comes after it.
    // (Its steps: at 256 frames from 16000 Hz up, and at 512 above 16000 Hz.)
    int adjust = 0;
    if (rateClass >= 1 && frames <= 256) adjust = rateClass;
    if (rateClass == 2 && frames > 256 && frames <= 512) adjust = 1;
    frames = std::min(frames, 256 * group);
    const std::int64_t averages = frames / group;

    std::vector<std::int64_t> average(static_cast<std::size_t>(averages));
    for (std::int64_t j = 0; j < averages; ++j) {
      std::int64_t sum = 0;
      for (std::int64_t f = j * group; f < (j + 1) * group; ++f) {
        sum += block[static_cast<std::size_t>(f * channels)];
      }
      average[static_cast<std::size_t>(j)] = FloorDivide(sum, group);
    }
    Levels levels{};
    for (int band = 0; band < METER_BAND_COUNT; ++band) {
      const std::int64_t bin = kBins[rateClass][band];
      std::int64_t acc = 0;
      for (std::int64_t j = 0; j < averages; ++j) {
        const std::int64_t cosine =
            std::lround(16384 * std::cos(2 * std::numbers::pi *
                                         static_cast<double>(bin * (2 * j + 1) % 128) / 128));
        acc += RoundHalfUp(cosine * average[static_cast<std::size_t>(j)], 16384);
      }
      levels[static_cast<std::size_t>(band)] = static_cast<std::int32_t>(
          std::min<std::int64_t>(100, RoundHalfUp(acc < 0 ? -acc : acc, 1024 >> adjust)));
    }
    return levels;
  }

 private:
  static std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
  }
  static std::int64_t RoundHalfUp(std::int64_t a, std::int64_t b) {
    return FloorDivide(2 * a + b, 2 * b);
  }
};

TEST(CosTableQ14, EveryEntryIsTheRoundedCosine) {
  for (int k = 0; k < kCosTableSize; ++k) {
    EXPECT_EQ(CosTableQ14[k], std::lround(16384 * std::cos(2 * std::numbers::pi * k / 128))) << k;
  }
}

TEST(LevelMeter, RejectedArgumentsWriteNothing) {
  const Samples block(64, 1000);
  std::memset(MeterScratch, 0x3C, sizeof MeterScratch);
  std::int16_t scratchBefore[kMeterScratchSize];
  std::memcpy(scratchBefore, MeterScratch, sizeof MeterScratch);
  struct Case {
    const char* what;
    const std::int16_t* samples;
    std::int32_t length, channels, rate;
  };
  const Case cases[] = {
      {"null block", nullptr, 128, 1, 8000},        {"length -1", block.data(), -1, 1, 8000},
      {"0 channels", block.data(), 128, 0, 8000},   {"7 channels", block.data(), 128, 7, 8000},
      {"-1 channels", block.data(), 128, -1, 8000}, {"rate 7999", block.data(), 128, 1, 7999},
      {"rate 48001", block.data(), 128, 1, 48001},  {"rate -8000", block.data(), 128, 1, -8000},
  };
  for (const Case& c : cases) {
    Levels levels = kSentinel;
    EXPECT_EQ(tuGetWavFreqBand(c.samples, c.length, c.channels, c.rate, levels.data()), -1)
        << c.what;
    EXPECT_EQ(levels, kSentinel) << c.what;
  }
  EXPECT_EQ(tuGetWavFreqBand(block.data(), 128, 1, 8000, nullptr), -1);
  EXPECT_EQ(std::memcmp(scratchBefore, MeterScratch, sizeof MeterScratch), 0);
}

TEST(LevelMeter, BoundaryArgumentsAreAccepted) {
  const Samples block(6 * 8, 0);
  for (const std::int32_t rate : {8000, 15999, 16000, 16001, 48000}) {
    EXPECT_EQ(Meter(block, 6, rate).status, 0) << rate;
    EXPECT_EQ(Meter(block, 1, rate).status, 0) << rate;
  }
}

TEST(LevelMeter, BlocksWithoutAWholeAverageGiveZeros) {
  struct Case {
    const char* what;
    Samples block;
    std::int32_t channels, rate, length;
  };
  const Case cases[] = {
      {"empty", Samples(4, 9000), 1, 8000, 0},
      {"shorter than a frame", Samples(4, 9000), 2, 8000, 3},
      {"1 frame at 44100", Samples(1, 9000), 1, 44100, -1},
      {"3 frames at 44100", Samples(3, 9000), 1, 44100, -1},
      {"1 frame at 16000", Samples(1, 9000), 1, 16000, -1},
      {"silence", Samples(1024, 0), 1, 44100, -1},
  };
  for (const Case& c : cases) {
    const Result result = Meter(c.block, c.channels, c.rate, c.length);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.levels, kZeros) << c.what;
  }
}

TEST(LevelMeter, OneFrameWeightsItsSampleByEachBandsFirstPhase) {
  EXPECT_EQ(Meter({32767}, 1, 8000).levels, (Levels{32, 32, 31, 31, 28, 25, 20, 12, 3, 6}));
  // Scaling at the rounding edge: 16364 * 512 / 2^14 is just below 512.
  EXPECT_EQ(Meter({512}, 1, 8000).levels[0], 0);
  EXPECT_EQ(Meter({513}, 1, 8000).levels[0], 1);
  // Each product is rounded, not truncated: 16305 * 514 / 2^14 = 511.53 becomes 512.
  EXPECT_EQ(Meter({514}, 1, 8000).levels[1], 1);
}

TEST(LevelMeter, ScalingRoundsHalvesUpAndCapsAt100) {
  struct Case {
    std::int32_t magnitude;
    int adjust;
    std::int32_t level;
  };
  const Case cases[] = {{0, 0, 0},      {511, 0, 0},     {512, 0, 1},      {1535, 0, 1},
                        {1536, 0, 2},   {101887, 0, 99}, {101888, 0, 100}, {8388608, 0, 100},
                        {255, 1, 0},    {256, 1, 1},     {127, 2, 0},      {128, 2, 1},
                        {25471, 2, 99}, {25472, 2, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleMeterLevel(c.magnitude, c.adjust), c.level) << c.magnitude << " d=" << c.adjust;
  }
}

TEST(LevelMeter, ToneAtAnyBinOfItsRowShowsInItsBandAlone) {
  struct RowCase {
    std::int32_t rate;
    int shift;
    MeterRow row;
  };
  for (const RowCase& r : {RowCase{8000, 0, kRowBelow16000}, RowCase{11025, 0, kRowBelow16000},
                           RowCase{16000, 1, kRowAt16000}, RowCase{44100, 2, kRowAbove16000},
                           RowCase{48000, 2, kRowAbove16000}}) {
    for (std::size_t band = 0; band < METER_BAND_COUNT; ++band) {
      const double cycles = MeterBinRows[r.row][band] / (64.0 * (1 << r.shift));
      const Samples tone = Tone(std::size_t{256} << r.shift, cycles, 32767);
      Levels expected{};
      expected[band] = 100;
      EXPECT_EQ(Meter(tone, 1, r.rate).levels, expected) << r.rate << " Hz, band " << band;
    }
  }
}

TEST(LevelMeter, OnlyTheCosineTermIsFormedSoPhaseMatters) {
  const double cycles = 125.0 / 8000;
  EXPECT_EQ(Meter(Tone(256, cycles, 600), 1, 8000).levels[0], 75);  // starts at its peak
  EXPECT_EQ(Meter(Tone(256, cycles, 600, -std::numbers::pi / 2), 1, 8000).levels[0], 4);
}

TEST(LevelMeter, BandNineBelow16000MeasuresTheFoldedBin) {
  // Bin 36 lies above half the rate; it reads 28/64 of the rate: 3500 Hz at 8000.
  Levels expected{};
  expected[9] = 100;
  EXPECT_EQ(Meter(Tone(256, 3500.0 / 8000, 32767), 1, 8000).levels, expected);
}

TEST(LevelMeter, ShortBlocksAboveAndAt16000AreScaledUp) {
  struct Case {
    std::int32_t rate;
    int shift;
    std::size_t shorter, longer;  // frames; both give the same averages
  };
  for (const Case& c :
       {Case{16000, 1, 256, 257}, Case{44100, 2, 256, 257}, Case{44100, 2, 512, 513}}) {
    // Bin 2 is band 1 in both rows; this amplitude reads in the thirties unadjusted.
    const Samples block = Tone(c.longer, 2.0 / (64 << c.shift), 300);
    const Levels shorter =
        Meter(Samples(block.begin(), block.begin() + static_cast<long>(c.shorter)), 1, c.rate)
            .levels;
    const Levels longer = Meter(block, 1, c.rate).levels;
    EXPECT_GE(shorter[1], 30) << c.rate;
    EXPECT_LT(shorter[1], 100) << c.rate;
    for (std::size_t band = 0; band < METER_BAND_COUNT; ++band) {
      // Halved, with rounding on both sides: off by at most one.
      EXPECT_LE(std::abs(2 * longer[band] - shorter[band]), 1) << c.rate << " band " << band;
    }
  }
  // Below 16000 Hz there is no adjust: 256 and 257 frames read alike.
  const Samples block = Tone(257, 2.0 / 64, 300);
  EXPECT_EQ(Meter(Samples(block.begin(), block.end() - 1), 1, 8000).levels,
            Meter(block, 1, 8000).levels);
}

TEST(LevelMeter, IgnoredSamplesChangeNothing) {
  const Samples first = Tone(1030, 5.0 / 256, 20000);
  const Levels base = Meter(Interleave(first, 3, 0), 3, 44100).levels;
  ASSERT_NE(base, kZeros);

  EXPECT_EQ(Meter(Interleave(first, 3, 31000), 3, 44100).levels, base) << "other channels";

  Samples afterCap = first;
  for (std::size_t n = 1024; n < afterCap.size(); ++n) afterCap[n] = -32768;
  EXPECT_EQ(Meter(Interleave(afterCap, 3, 0), 3, 44100).levels, base) << "frames after the cap";

  const Samples partialGroup(first.begin(), first.begin() + 1023);  // 255 groups and 3 frames
  Samples changedTail = partialGroup;
  for (std::size_t n = 1020; n < changedTail.size(); ++n) changedTail[n] = 32767;
  EXPECT_EQ(Meter(changedTail, 1, 44100).levels, Meter(partialGroup, 1, 44100).levels)
      << "incomplete last group";

  std::memset(MeterScratch, 0x7F, sizeof MeterScratch);
  EXPECT_EQ(Meter(Interleave(first, 3, 0), 3, 44100).levels, base) << "earlier scratch";
}

// Random blocks of every channel count and rate class, at lengths around
// each cap and adjust step, with partial frames and groups: every level
// as the exact model has it.
TEST(LevelMeter, EveryLevelIsTheExactModelsOnRandomBlocks) {
  std::mt19937 random(20240613);
  const std::int32_t rates[] = {8000, 11025, 15999, 16000, 16001, 22050, 32000, 44100, 48000};
  const std::int32_t frameCounts[] = {0,   1,   2,   3,   5,    64,   255,  256, 257,
                                      511, 512, 513, 777, 1023, 1024, 1025, 1500};
  int compared = 0;
  for (std::int32_t channels = 1; channels <= 6; ++channels) {
    for (const std::int32_t rate : rates) {
      for (const std::int32_t frames : frameCounts) {
        // Loud, quiet and very quiet content (levels at the cap, in the
        // middle of the range, near the rounding edges), and multiples of
        // 8192, whose products with odd table entries end in exact halves.
        const int kind = compared % 4;
        const int amplitude = std::array{32768, 3000, 300, 4}[static_cast<std::size_t>(kind)];
        std::uniform_int_distribution<int> sample(-amplitude, amplitude - 1);
        Samples block(static_cast<std::size_t>(frames * channels + channels));
        for (std::int16_t& value : block) {
          value = static_cast<std::int16_t>(kind == 3 ? 8192 * sample(random) : sample(random));
        }
        // Whole frames, then a partial frame of a few bytes when one fits.
        const std::int32_t extra =
            std::uniform_int_distribution<std::int32_t>(0, 2 * channels - 1)(random);
        const std::int32_t length = 2 * frames * channels + extra;
        const Result result = Meter(block, channels, rate, length);
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.levels, ExactMeter::Of(block, length, channels, rate))
            << channels << " channels, " << rate << " Hz, " << frames << " frames + " << extra
            << " bytes";
        ++compared;
      }
    }
  }
}

TEST(LevelMeter, ExtremeBlocksStayInRange) {
  // Full-scale content at every rate class: the sums must not overflow.
  for (const std::int32_t rate : {8000, 16000, 48000}) {
    for (const std::int16_t value : {std::int16_t{32767}, std::int16_t{-32768}}) {
      const Result result = Meter(Samples(4096, value), 1, rate);
      EXPECT_EQ(result.status, 0);
      for (const std::int32_t level : result.levels) {
        EXPECT_GE(level, 0);
        EXPECT_LE(level, 100);
      }
    }
  }
}

}  // namespace
