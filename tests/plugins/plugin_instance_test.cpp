// One plugin instance as a host drives it: activate clears what the filters
// remember, Enabled off passes the input through untouched, level controls
// count as the nearest whole dB within the range, whatever value they hold,
// instances on threads of their own filter as one alone does, and a rate
// without a stored set filters with a set derived for it.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "plugin_hosts.h"

namespace {

using plugin_test::LadspaStereo;
using plugin_test::Lv2Stereo;
using plugin_test::StereoBlock;

constexpr std::uint32_t kFrames = 512;

void FillTone(StereoBlock& block, double cyclesPerSample, double amplitude) {
  for (std::uint32_t i = 0; i < block.In[0].size(); ++i) {
    const double phase = 2 * std::numbers::pi * cyclesPerSample * static_cast<double>(i);
    block.In[0][i] = static_cast<float>(amplitude * std::sin(phase));
    block.In[1][i] = static_cast<float>(amplitude * std::cos(phase));
  }
}

TEST(PluginInstance, ActivateClearsTheFilterHistories) {
  LadspaStereo used(EQ_TEST_LADSPA_PLUGIN, 44100), fresh(EQ_TEST_LADSPA_PLUGIN, 44100);
  for (LadspaStereo* plugin : {&used, &fresh}) {
    plugin->Controls[eq_plugin::kFirstBandPort] = 12;  // a low band rings longest
    plugin->Activate();
  }
  StereoBlock tone(kFrames), impulse(kFrames);
  FillTone(tone, 60.0 / 44100, 0.5);
  used.Run(tone);
  impulse.In[0][0] = impulse.In[1][0] = 0.5f;
  used.Activate();  // again: as after deactivate, before the next stream
  used.Run(impulse);
  const std::vector<float> afterReuse[2] = {impulse.Out[0], impulse.Out[1]};
  fresh.Run(impulse);
  EXPECT_EQ(afterReuse[0], impulse.Out[0]);
  EXPECT_EQ(afterReuse[1], impulse.Out[1]);
}

// In the device arithmetic a cleared state already names the arithmetic
// wanted, so only the cleared filters themselves call for a rebuild.
TEST(PluginInstance, ReactivatedInTheDeviceArithmeticFiltersAsAFreshInstance) {
  LadspaStereo used(EQ_TEST_LADSPA_PLUGIN, 44100), fresh(EQ_TEST_LADSPA_PLUGIN, 44100);
  for (LadspaStereo* plugin : {&used, &fresh}) {
    plugin->Controls[eq_plugin::kDeviceArithmeticPort] = 1;
    plugin->Controls[eq_plugin::kFirstBandPort + 4] = 12;
    plugin->Activate();
  }
  StereoBlock tone(kFrames);
  FillTone(tone, 1000.0 / 44100, 0.1);
  used.Run(tone);
  used.Activate();
  StereoBlock again = tone;
  used.Run(again);
  fresh.Run(tone);
  EXPECT_NE(tone.Out[0], tone.In[0]) << "the fresh instance did not filter";
  EXPECT_EQ(again.Out[0], tone.Out[0]);
  EXPECT_EQ(again.Out[1], tone.Out[1]);
}

TEST(PluginInstance, SwitchedOffPassesTheInputUnchanged) {
  LadspaStereo plugin(EQ_TEST_LADSPA_PLUGIN, 48000);
  plugin.Controls[eq_plugin::kEnabledPort] = 0;
  plugin.Controls[eq_plugin::kFirstBandPort + 3] = 9;
  plugin.Activate();
  StereoBlock block(kFrames);
  FillTone(block, 0.01, 0.3);  // not multiples of 1/32768: no 16-bit rounding either
  plugin.Run(block);
  EXPECT_EQ(block.Out[0], block.In[0]);
  EXPECT_EQ(block.Out[1], block.In[1]);
}

// Neither format's plugins say that in place is broken, so a host may give
// an output the buffer of an input: its own channel's, or the other's. Each
// output is then what separate buffers give, over several of the filter
// bank's blocks and a part of one, switched on and off.
template <typename Plugin, typename... HostArguments>
void ExpectInPlaceAsOnSeparateBuffers(HostArguments... hostArguments) {
  constexpr std::uint32_t kLongFrames = 2500;
  StereoBlock tone(kLongFrames);
  FillTone(tone, 1000.0 / 44100, 0.3);
  for (const bool crossed : {false, true}) {
    for (const float enabled : {1.0f, 0.0f}) {
      SCOPED_TRACE(testing::Message() << (crossed ? "crossed" : "each its own channel's")
                                      << (enabled > 0 ? ", on" : ", off"));
      Plugin apart(hostArguments...), shared(hostArguments...);
      for (Plugin* plugin : {&apart, &shared}) {
        plugin->Controls[eq_plugin::kEnabledPort] = enabled;
        plugin->Controls[eq_plugin::kFirstBandPort + 4] = 12;
        plugin->Activate();
      }
      StereoBlock expected = tone;
      apart.Run(expected);
      if (enabled > 0) {
        EXPECT_NE(expected.Out[0], tone.In[0]) << "did not filter";
      }

      std::vector<float> buffers[2] = {tone.In[0], tone.In[1]};
      float* const in[2] = {buffers[0].data(), buffers[1].data()};
      float* const out[2] = {crossed ? in[1] : in[0], crossed ? in[0] : in[1]};
      shared.Run(in, out, kLongFrames);
      EXPECT_EQ(buffers[crossed ? 1 : 0], expected.Out[0]);
      EXPECT_EQ(buffers[crossed ? 0 : 1], expected.Out[1]);
    }
  }
}

TEST(PluginInstance, InPlaceGivesWhatSeparateBuffersGive) {
  {
    SCOPED_TRACE("LADSPA");
    ExpectInPlaceAsOnSeparateBuffers<LadspaStereo>(EQ_TEST_LADSPA_PLUGIN, 44100.0);
  }
  {
    SCOPED_TRACE("LV2");
    ExpectInPlaceAsOnSeparateBuffers<Lv2Stereo>(EQ_TEST_LV2_BINARY, 44100.0, false);
  }
}

// A level control counts as the nearest whole dB within the ports' range,
// limited before any conversion to an integer (which would wrap values
// beyond 2^31); a value that is not a number counts as 0 dB.
TEST(PluginInstance, LevelsCountAsTheNearestWholeDbWithinTheRange) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const struct {
    float Given, Whole;
  } cases[] = {{2.6f, 3},
               {-4.4f, -4},
               {5.5f, 6},
               {-0.49f, 0},
               {std::nextafter(0.5f, 0.0f), 0},
               {-2.5f, -3},
               {40, 16},
               {-40, -16},
               {3e9f, 16},
               {-3e9f, -16},
               {kInfinity, 16},
               {-kInfinity, -16},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  StereoBlock tone(kFrames);
  FillTone(tone, 1000.0 / 44100, 0.1);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Given << " dB");
    LadspaStereo given(EQ_TEST_LADSPA_PLUGIN, 44100), whole(EQ_TEST_LADSPA_PLUGIN, 44100);
    given.Controls[eq_plugin::kFirstBandPort + 4] = c.Given;
    given.Controls[eq_plugin::kPreampPort] = c.Given;
    whole.Controls[eq_plugin::kFirstBandPort + 4] = c.Whole;
    whole.Controls[eq_plugin::kPreampPort] = c.Whole;
    given.Activate();
    whole.Activate();
    StereoBlock a = tone, b = tone;
    given.Run(a);
    whole.Run(b);
    EXPECT_EQ(a.Out[0], b.Out[0]);
    EXPECT_EQ(a.Out[1], b.Out[1]);
  }
}

// A host with several audio threads (a PipeWire graph, a DAW) runs instances
// of the one loaded plugin side by side, each first block at once: they share
// nothing that one writes while another reads (the ThreadSanitizer preset
// runs this), and each filters as an instance alone does.
TEST(PluginInstance, InstancesOnThreadsOfTheirOwnFilterAsOneAlone) {
  constexpr int kThreads = 3;
  StereoBlock tone(kFrames);
  FillTone(tone, 1000.0 / 44100, 0.1);
  std::vector<StereoBlock> blocks(kThreads, tone);
  std::vector<std::unique_ptr<LadspaStereo>> plugins;
  for (int i = 0; i < kThreads; ++i) {
    plugins.push_back(std::make_unique<LadspaStereo>(EQ_TEST_LADSPA_PLUGIN, 44100));
    plugins.back()->Controls[eq_plugin::kFirstBandPort + 4] = 12;
    plugins.back()->Activate();
  }
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      plugins[static_cast<std::size_t>(i)]->Run(blocks[static_cast<std::size_t>(i)]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  LadspaStereo alone(EQ_TEST_LADSPA_PLUGIN, 44100);
  alone.Controls[eq_plugin::kFirstBandPort + 4] = 12;
  alone.Activate();
  alone.Run(tone);
  EXPECT_NE(tone.Out[0], tone.In[0]) << "the instance alone did not filter";
  for (const StereoBlock& block : blocks) {
    EXPECT_EQ(block.Out[0], tone.Out[0]);
    EXPECT_EQ(block.Out[1], tone.Out[1]);
  }
}

// Gain in dB of the stereo plugin at `rateHz` with band 9 at +12 dB.
double TopBandGainDb(double rateHz, double toneHz) {
  LadspaStereo plugin(EQ_TEST_LADSPA_PLUGIN, rateHz);
  plugin.Controls[eq_plugin::kFirstBandPort + 9] = 12;
  plugin.Activate();
  StereoBlock block(8192);
  FillTone(block, toneHz / rateHz, 0.1);
  plugin.Run(block);
  double in = 0, out = 0;
  for (std::size_t i = 4096; i < block.In[0].size(); ++i) {
    in += double(block.In[0][i]) * block.In[0][i];
    out += double(block.Out[0][i]) * block.Out[0][i];
  }
  return 10 * std::log10(out / in);
}

TEST(PluginInstance, At96000HzTheTopBandSitsAt16000Hz) {
  // The preamp's +6 dB makes up for the halving: the band's +12 dB shows.
  EXPECT_NEAR(TopBandGainDb(96000, 16000), 12, 0.1);
  // With the 48000 Hz set's words it would sit at 32000 Hz instead.
  EXPECT_LT(TopBandGainDb(96000, 32000), 6);
}

// A host may name any finite rate; absurd ones still make an instance that
// runs (the poll interval in frames is limited before its conversion). LV2
// gives the rate as a double.
TEST(PluginInstance, AnAbsurdRateStillMakesAnInstanceThatRuns) {
  for (const double rateHz : {1e-3, 1.0, 1e12, 1e300}) {
    SCOPED_TRACE(rateHz);
    Lv2Stereo plugin(EQ_TEST_LV2_BINARY, rateHz, false);
    plugin.Activate();
    StereoBlock block(64);
    FillTone(block, 0.01, 0.1);
    plugin.Run(block);
    for (const float sample : block.Out[0]) EXPECT_TRUE(std::isfinite(sample));
  }
}

}  // namespace
