// eqsignal run as a program of its own: what its signals hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

TEST(Eqsignal, PinkNoiseHasNoOffsetAndPeaksAtItsLevelBelowFullScale) {
  const TempStore folder;
  const std::string path = folder.Home() + "/noise.wav";
  const struct {
    const char* Kind;
    double Level, Seconds;
    int Rate;
  } cases[] = {
      {"pink", -12, 10, 44100}, {"pink", 0, 20, 48000},  {"pink", -60, 3, 8000},
      {"pink", -6, 1, 96000},   {"both", -14, 3, 44100}, {"both", 0, 2, 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " at " + std::to_string(c.Level) + " dB, " +
                 std::to_string(c.Seconds) + " s at " + std::to_string(c.Rate) + " Hz");
    const ProgramResult result =
        RunProgram({ToolPath("eqsignal"), path, "--kind", c.Kind, "--level",
                    std::to_string(c.Level), "--seconds", std::to_string(c.Seconds), "--rate",
                    std::to_string(c.Rate), "--channels", "1"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    std::vector<std::int16_t> noise = ReadSound(path).Samples;
    const auto frames = static_cast<std::size_t>(c.Seconds * c.Rate);
    ASSERT_EQ(noise.size(), std::string(c.Kind) == "both" ? 2 * frames : frames);
    noise.resize(frames);  // the noise comes first

    double sum = 0, squares = 0;
    int peak = 0;
    for (const std::int16_t sample : noise) {
      sum += sample;
      squares += double(sample) * sample;
      peak = std::max(peak, std::abs(int{sample}));
    }
    // No offset: the mean is 0 to within the rounding to whole samples.
    EXPECT_LE(std::fabs(sum / double(frames)), 0.5);
    // The level is the peak, and full scale (-32768) is never reached.
    EXPECT_EQ(peak, std::lround(32767 * std::pow(10.0, c.Level / 20)));
    // Still noise: an RMS level some 12 to 14 dB below the peak, as pink
    // noise has, not a few spikes or a constant.
    const double crestDb = 20 * std::log10(peak / std::sqrt(squares / double(frames)));
    EXPECT_GT(crestDb, 11.0);
    EXPECT_LT(crestDb, 15.0);
    EXPECT_EQ(noise.front(), 0);  // faded in and out
    EXPECT_EQ(noise.back(), 0);
  }
}

}  // namespace
