// The plugins' float samples into the filter bank's 16-bit ones and back:
// round(x * 32768), halves away from zero, saturated at full scale, a value
// that is not a number taken as silence; 16-bit values over 32768 pass
// exactly. The block conversions, which the compiler vectorizes, give what
// the rule written out in double gives, on every value where the two could
// part.
#include "sample_conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using eq_plugin::BlockToFloats;
using eq_plugin::FloatsToBlock;
using eq_plugin::FloatToSample;
using eq_plugin::SampleToFloat;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallest = std::numeric_limits<float>::denorm_min();

// A value in steps of the 16-bit scale: Steps(2.5f) is 2.5 / 32768.
constexpr float Steps(float steps) {
  return steps / 32768.0f;
}

// The rule in double, where every step is exact: the definition.
std::int16_t RuleInDouble(float x) {
  const double scaled = static_cast<double>(x) * 32768.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 32767.0) return INT16_MAX;
  if (scaled <= -32768.0) return INT16_MIN;
  return static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// Where a conversion could part from the rule: every 16-bit value and every
// half step between two (the rounding boundaries, the saturation ones at
// 32766.5 and -32767.5 among them), each with its nearest floats on both
// sides; zeros, denormals, full scale and beyond, infinities, NaNs of either
// sign and several payloads; and bit patterns at random.
std::vector<float> ValuesWhereConversionsCouldPart() {
  std::vector<float> values;
  const auto withNeighbours = [&](float x) {
    float below = x, above = x;
    values.push_back(x);
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, -kInfinity);
      above = std::nextafter(above, kInfinity);
      values.push_back(below);
      values.push_back(above);
    }
  };
  for (int step = -32770; step <= 32770; ++step) {
    withNeighbours(Steps(static_cast<float>(step)));
    withNeighbours(Steps(static_cast<float>(step) + 0.5f));
  }
  for (const float x : {0.0f, kSmallest, std::numeric_limits<float>::min(),
                        std::nextafter(std::numeric_limits<float>::min(), 0.0f), 1e-30f, 1.0f, 1.5f,
                        2.0f, 3e9f, 1e30f, kLargest, kInfinity}) {
    withNeighbours(x);
    withNeighbours(-x);
  }
  for (const std::uint32_t nan : {0x7FC00000u, 0x7F800001u, 0x7FBFFFFFu, 0x7FC12345u, 0xFFC00000u,
                                  0xFF800001u, 0xFFFFFFFFu}) {
    values.push_back(std::bit_cast<float>(nan));
  }
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  return values;
}

std::string Described(float x) {
  return testing::PrintToString(x) + " (bits " +
         testing::PrintToString(std::bit_cast<std::uint32_t>(x)) + ", " +
         testing::PrintToString(static_cast<double>(x) * 32768.0) + " steps)";
}

TEST(SampleConversion, RoundsHalvesAwayFromZeroAndSaturatesAtFullScale) {
  const struct {
    float In;
    std::int16_t Out;
  } cases[] = {
      // Full scale and beyond.
      {1.0f, 32767},
      {1.5f, 32767},
      {kLargest, 32767},
      {kInfinity, 32767},
      {Steps(32767), 32767},
      {Steps(32766.5f), 32767},
      {Steps(32766.4f), 32766},
      {-1.0f, -32768},
      {-1.5f, -32768},
      {-kLargest, -32768},
      {-kInfinity, -32768},
      {Steps(-32767.5f), -32768},
      {Steps(-32767.4f), -32767},
      // Not a number: silence.
      {kNotANumber, 0},
      {-kNotANumber, 0},
      // Between steps: the nearest, halves away from zero on either side.
      {Steps(0.5f), 1},
      {Steps(-0.5f), -1},
      {Steps(1.5f), 2},
      {Steps(-1.5f), -2},
      {Steps(2.5f), 3},
      {Steps(-2.5f), -3},
      {Steps(0.49f), 0},
      {Steps(-0.49f), 0},
      {Steps(std::nextafter(0.5f, 0.0f)), 0},  // adding 0.5 in float would give 1
      {Steps(std::nextafter(-0.5f, 0.0f)), 0},
      {Steps(100.7f), 101},
      {Steps(-100.7f), -101},
      {Steps(-100.2f), -100},
      {Steps(-7.5f), -8},
      // Zero and the smallest values there are.
      {0.0f, 0},
      {-0.0f, 0},
      {kSmallest, 0},
      {-kSmallest, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToSample(c.In), c.Out) << Described(c.In);
    EXPECT_EQ(RuleInDouble(c.In), c.Out) << Described(c.In);
  }
}

// The block loops are what the plugins run, vectorized; each is given the
// values at every position of a vector (the values in order on the left,
// reversed on the right), and short runs at every offset for the loops'
// heads and tails.
TEST(SampleConversion, BlocksConvertAsTheRuleInDoubleDoesWhereverTheyCouldPart) {
  const std::vector<float> values = ValuesWhereConversionsCouldPart();
  const std::vector<float> reversed(values.rbegin(), values.rend());
  const auto frames = static_cast<std::uint32_t>(values.size());

  std::vector<std::int16_t> mono(values.size()), stereo(2 * values.size());
  FloatsToBlock(values.data(), frames, mono.data());
  FloatsToBlock(values.data(), reversed.data(), frames, stereo.data());
  int parted = 0;
  for (std::size_t i = 0; i < values.size() && parted < 10; ++i) {
    const std::int16_t expected = RuleInDouble(values[i]);
    if (mono[i] != expected || stereo[2 * i] != expected || FloatToSample(values[i]) != expected ||
        stereo[2 * i + 1] != RuleInDouble(reversed[i])) {
      ++parted;
      ADD_FAILURE() << Described(values[i]) << ": the rule gives " << expected << ", mono "
                    << mono[i] << ", left " << stereo[2 * i] << ", one sample "
                    << FloatToSample(values[i]) << "; right " << stereo[2 * i + 1] << " for "
                    << Described(reversed[i]);
    }
  }

  // The values that part most easily, in turn in every lane.
  std::vector<float> mixed;
  for (int round = 0; round < 4; ++round) {
    for (const float x :
         {kNotANumber, Steps(0.5f), -kInfinity, Steps(-32767.5f), kSmallest, Steps(32766.5f),
          Steps(std::nextafter(0.5f, 0.0f)), 1.5f, -0.0f, Steps(-2.5f), kInfinity,
          Steps(std::nextafter(-32767.5f, 0.0f)), -kNotANumber, Steps(-0.5f), -kLargest}) {
      mixed.push_back(x);
    }
  }
  for (std::uint32_t offset = 0; offset < 8; ++offset) {
    for (std::uint32_t length = 0; length < 40; ++length) {
      const float* in = mixed.data() + offset;
      std::vector<std::int16_t> block(2 * length + 2, 12345);
      FloatsToBlock(in, length, block.data());
      for (std::uint32_t i = 0; i < length; ++i) ASSERT_EQ(block[i], RuleInDouble(in[i])) << i;
      ASSERT_EQ(block[length], 12345) << "wrote past " << length << " frames";
      FloatsToBlock(in, in + 1, length, block.data());
      for (std::uint32_t i = 0; i < length; ++i) {
        ASSERT_EQ(block[2 * i], RuleInDouble(in[i])) << i;
        ASSERT_EQ(block[2 * i + 1], RuleInDouble(in[i + 1])) << i;
      }
      ASSERT_EQ(block[2 * length], 12345) << "wrote past " << length << " frames";
    }
  }
}

TEST(SampleConversion, BlocksGiveEverySixteenBitValueBackExactly) {
  std::vector<std::int16_t> every, stereo;
  for (int value = INT16_MIN; value <= INT16_MAX; ++value) {
    every.push_back(static_cast<std::int16_t>(value));
    stereo.push_back(static_cast<std::int16_t>(value));
    stereo.push_back(static_cast<std::int16_t>(-1 - value));
  }
  const auto frames = static_cast<std::uint32_t>(every.size());
  std::vector<float> mono(frames + 1, 7.0f), left(frames + 1, 7.0f), right(frames + 1, 7.0f);
  BlockToFloats(every.data(), frames, mono.data());
  BlockToFloats(stereo.data(), frames, left.data(), right.data());
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float exact = static_cast<float>(every[i]) / 32768.0f;
    ASSERT_EQ(mono[i], exact) << every[i];
    ASSERT_EQ(left[i], exact) << every[i];
    ASSERT_EQ(right[i], static_cast<float>(-1 - every[i]) / 32768.0f) << every[i];
    ASSERT_EQ(SampleToFloat(every[i]), exact) << every[i];
  }
  EXPECT_EQ(mono[frames], 7.0f) << "wrote past the block";
  EXPECT_EQ(left[frames], 7.0f) << "wrote past the block";
  EXPECT_EQ(right[frames], 7.0f) << "wrote past the block";

  // And in again, unchanged.
  std::vector<std::int16_t> again(every.size()), againStereo(stereo.size());
  FloatsToBlock(mono.data(), frames, again.data());
  FloatsToBlock(left.data(), right.data(), frames, againStereo.data());
  EXPECT_EQ(again, every);
  EXPECT_EQ(againStereo, stereo);

  // Both outputs in one buffer: it ends with the right channel, as when the
  // channels had been written one after the other.
  std::vector<float> shared(frames);
  BlockToFloats(stereo.data(), frames, shared.data(), shared.data());
  EXPECT_EQ(std::vector<float>(right.begin(), right.end() - 1), shared);
}

}  // namespace
