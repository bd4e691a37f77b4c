// The plugins' float samples into the filter bank's 16-bit ones and back:
// round(x * 32768), halves away from zero, saturated at full scale, a value
// that is not a number taken as silence; 16-bit values over 32768 pass
// exactly.
#include "sample_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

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
    EXPECT_EQ(FloatToSample(c.In), c.Out) << "x = " << c.In << " (" << c.In * 32768.0 << " steps)";
  }
}

TEST(SampleConversion, EverySixteenBitValuePassesExactly) {
  for (int value = INT16_MIN; value <= INT16_MAX; ++value) {
    const auto sample = static_cast<std::int16_t>(value);
    ASSERT_EQ(FloatToSample(SampleToFloat(sample)), sample) << value;
  }
}

}  // namespace
