// The LV2 plugin's ten level outputs: the level meter's analysis of what the
// instance outputs, on its first channel, every 50 ms of audio; zero at rates
// the meter does not read; and instances on threads of their own, which
// share the meter's one scratch array, each showing their own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "level_meter.h"
#include "meter_tables.h"
#include "plugin_hosts.h"

namespace {

using plugin_test::Lv2Stereo;
using plugin_test::StereoBlock;

constexpr std::size_t kBands = METER_BAND_COUNT;

// The frequency that meter band `band` reads at `rateHz`: bin b is b/64
// cycles per averaged sample, over groups of 4, 2 or 1 frames above, at and
// below 16000 Hz; a bin above half the averaged rate reads its mirror.
double MeterBandHz(int rateHz, std::size_t band) {
  const MeterRow row =
      rateHz > 16000 ? kRowAbove16000 : (rateHz == 16000 ? kRowAt16000 : kRowBelow16000);
  const int averaged = rateHz > 16000 ? 4 : (rateHz == 16000 ? 2 : 1);
  int bin = MeterBinRows[row][band];
  if (bin > 32) bin = 64 - bin;
  return bin * rateHz / (64.0 * averaged);
}

// All that the meter reads in one call at `rateHz`.
std::size_t FramesMeterReads(int rateHz) {
  return rateHz < 16000 ? 256 : (rateHz == 16000 ? 512 : 1024);
}

// A tone on both channels, continuing from frame `start`.
void FillTone(StereoBlock& block, double hz, double rateHz, std::uint64_t start) {
  for (std::uint32_t i = 0; i < block.In[0].size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz / rateHz * static_cast<double>(start + i);
    block.In[0][i] = block.In[1][i] = static_cast<float>(0.5 * std::sin(phase));
  }
}

// The highest value each level output showed while a tone played for
// `seconds`, in blocks of `blockFrames`.
std::vector<float> HighestLevels(Lv2Stereo& plugin, double hz, int rateHz, double seconds,
                                 std::uint32_t blockFrames) {
  std::vector<float> highest(METER_BAND_COUNT, 0.0f);
  StereoBlock block(blockFrames);
  const auto frames = static_cast<std::uint64_t>(seconds * rateHz);
  for (std::uint64_t done = 0; done < frames; done += blockFrames) {
    FillTone(block, hz, rateHz, done);
    plugin.Run(block);
    for (std::size_t band = 0; band < kBands; ++band) {
      highest[band] = std::max(highest[band], plugin.Levels[band]);
    }
  }
  return highest;
}

// The meter correlates with a cosine alone, so a steady tone reads high only
// in updates that catch it near the cosine's phase: over half a second of
// updates the tone's band reads highest, well above every other. (Blocks of
// 499 frames: in blocks of a multiple of the tone's period every update,
// at the end of a block, would catch it at the one phase.)
TEST(OutputLevels, AToneAtAMeterBandsFrequencyRaisesThatBandsOutput) {
  for (const int rateHz : {8000, 11025, 16000, 22050, 44100, 48000}) {
    for (std::size_t band = 0; band < kBands; ++band) {
      const double hz = MeterBandHz(rateHz, band);
      SCOPED_TRACE(std::to_string(rateHz) + " Hz, band " + std::to_string(band) + " at " +
                   std::to_string(hz) + " Hz");
      Lv2Stereo plugin(EQ_TEST_LV2_BINARY, rateHz, false);
      plugin.Activate();
      const std::vector<float> highest = HighestLevels(plugin, hz, rateHz, 0.5, 499);
      EXPECT_GE(highest[band], 40.0f);
      for (std::size_t other = 0; other < kBands; ++other) {
        if (other != band) {
          EXPECT_LT(highest[other], highest[band] / 2) << "band " << other;
        }
      }
    }
  }
}

// A noise whose every window differs, from a fixed seed.
class Noise {
 public:
  float Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(static_cast<std::int32_t>(state_)) / 2147483648.0f * 0.4f;
  }

 private:
  std::uint32_t state_ = 2463534242u;
};

// After every run, the outputs hold the meter's levels of the latest frames
// of the first output channel when 50 ms of audio have passed since the last
// update (at the end of the run that completes them), else the levels they
// held. The output, not the input: the bands are far from flat; the first
// channel: the second is silent. Blocks of many sizes, one frame to more
// than the meter reads, and some that end just where an update falls due,
// whose window starts as early in the period as any.
TEST(OutputLevels, EachUpdateIsTheMetersReadingOfTheLatestOutputOfTheFirstChannel) {
  struct Case {
    int RateHz;
    bool Enabled;
  };
  for (const Case& c : {Case{8000, true}, Case{16000, true}, Case{44100, true}, Case{48000, true},
                        Case{44100, false}}) {
    SCOPED_TRACE(std::to_string(c.RateHz) + " Hz, " + (c.Enabled ? "on" : "off"));
    Lv2Stereo plugin(EQ_TEST_LV2_BINARY, c.RateHz, false);
    plugin.Controls[eq_plugin::kEnabledPort] = c.Enabled ? 1 : 0;
    plugin.Controls[eq_plugin::kPreampPort] = 0;
    plugin.Controls[eq_plugin::kFirstBandPort + 2] = 12;
    plugin.Controls[eq_plugin::kFirstBandPort + 7] = -12;
    plugin.Activate();

    const std::size_t read = FramesMeterReads(c.RateHz);
    const std::uint32_t framesPerUpdate = static_cast<std::uint32_t>(c.RateHz / 20);
    // The first channel's output so far, after the silence an activated
    // instance starts from.
    std::vector<std::int16_t> output(read, 0);
    std::vector<float> expected(METER_BAND_COUNT, 0.0f);
    Noise noise;
    std::uint32_t sinceUpdate = 0;
    int updates = 0;
    int nonZero = 0;
    constexpr std::uint32_t kToTheUpdate = 0;
    const std::uint32_t sizes[] = {kToTheUpdate, 100, 333, 1, 1500, 4000, kToTheUpdate, 64};
    for (std::size_t run = 0; run < 80; ++run) {
      const std::uint32_t size = sizes[run % std::size(sizes)];
      StereoBlock block(size == kToTheUpdate ? framesPerUpdate - sinceUpdate : size);
      for (float& sample : block.In[0]) sample = noise.Next();
      plugin.Run(block);
      for (const float sample : block.Out[0]) {
        output.push_back(static_cast<std::int16_t>(std::lround(sample * 32768.0f)));
      }
      sinceUpdate += static_cast<std::uint32_t>(block.In[0].size());
      if (sinceUpdate >= framesPerUpdate) {
        sinceUpdate %= framesPerUpdate;
        ++updates;
        std::int32_t levels[METER_BAND_COUNT];
        ASSERT_EQ(tuGetWavFreqBand(output.data() + output.size() - read,
                                   static_cast<std::int32_t>(read * sizeof(std::int16_t)), 1,
                                   c.RateHz, levels),
                  0);
        for (std::size_t band = 0; band < kBands; ++band) {
          expected[band] = static_cast<float>(levels[band]);
          nonZero += levels[band] > 0 ? 1 : 0;
        }
      }
      ASSERT_EQ(plugin.Levels, expected) << "after run " << run;
    }
    EXPECT_GE(updates, 10);
    EXPECT_GT(nonZero, 0) << "the noise never showed: the check compares nothing";
  }
}

TEST(OutputLevels, RatesTheMeterDoesNotReadShowZero) {
  for (const int rateHz : {96000, 192000, 6000}) {
    SCOPED_TRACE(std::to_string(rateHz) + " Hz");
    Lv2Stereo plugin(EQ_TEST_LV2_BINARY, rateHz, false);
    plugin.Activate();
    // A tone the meter's band 4 would read at 48000 Hz, loud.
    const std::vector<float> highest = HighestLevels(plugin, 937.5, rateHz, 0.2, 512);
    EXPECT_EQ(highest, std::vector<float>(METER_BAND_COUNT, 0.0f));
    EXPECT_EQ(plugin.Levels, std::vector<float>(METER_BAND_COUNT, 0.0f)) << "not written";
  }
}

// Instances on audio threads of their own take turns at the meter's one
// scratch array (the ThreadSanitizer preset runs this): each shows its own
// tone's band, never another's.
TEST(OutputLevels, InstancesOnThreadsOfTheirOwnEachShowTheirOwnOutput) {
  constexpr int kRateHz = 44100;
  const std::size_t bands[] = {1, 3, 6, 9};
  std::vector<std::unique_ptr<Lv2Stereo>> plugins;
  for (std::size_t i = 0; i < std::size(bands); ++i) {
    plugins.push_back(std::make_unique<Lv2Stereo>(EQ_TEST_LV2_BINARY, kRateHz, false));
    plugins.back()->Activate();
  }
  std::vector<std::vector<float>> highest(std::size(bands));
  std::barrier start(static_cast<std::ptrdiff_t>(std::size(bands)));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(bands); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Short blocks, so that updates often fall at once; 63 frames, no
      // multiple of a tone's period (see above).
      highest[i] = HighestLevels(*plugins[i], MeterBandHz(kRateHz, bands[i]), kRateHz, 0.5, 63);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < std::size(bands); ++i) {
    SCOPED_TRACE("the instance with band " + std::to_string(bands[i]) + "'s tone");
    EXPECT_EQ(std::max_element(highest[i].begin(), highest[i].end()) - highest[i].begin(),
              static_cast<std::ptrdiff_t>(bands[i]));
    EXPECT_GE(highest[i][bands[i]], 40.0f);
  }
}

}  // namespace
