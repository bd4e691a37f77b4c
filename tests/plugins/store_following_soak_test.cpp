// Soak of a plugin that follows the settings store, against the live
// settings program of the engine's soak: the built plugin, loaded as a host
// loads it, with `Follow settings store` and `Device arithmetic` on and its
// own worker thread polling, runs block after block for the same set time
// (EQ_SOAK_SECONDS) while a second process replaces the value as fast as it
// can. The input samples are 16-bit values over 32768, which the plugin's
// conversion keeps exact, so each run's output, taken back to 16 bits, must
// be what the filter bank's reference makes of its input under one record
// the writer wrote, taken up in the order written. The plugin takes up a
// record at the start of a run only, so one record explains all the 1024-frame
// pieces of a run. Nothing allocates: neither the runs on this thread after
// activate nor the worker thread's polls and reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "control_ports.h"
#include "heap_counter.h"
#include "plugin_hosts.h"
#include "soak_checker.h"
#include "soak_conditions.h"
#include "soak_records.h"
#include "soak_writer.h"
#include "writer_process.h"

namespace {

using namespace test_support;
using plugin_test::StereoBlock;
using Samples = std::vector<std::int16_t>;

constexpr double kRateHz = 44100;
constexpr std::int32_t kRateIndex = 1;  // the stored set of 44100 Hz
constexpr int kChannels = 2;
// Up to four whole pieces of the plugin's and a part of one more.
constexpr std::size_t kMostFrames = 4 * 1024 + 100;

// Not a 16-bit value over 32768: an output sample that run() left alone shows.
const float kUnwritten = std::numeric_limits<float>::quiet_NaN();

// The outputs as interleaved 16-bit samples; false when one of them is not
// a 16-bit value over 32768.
bool OutputSamples(const StereoBlock& block, Samples& samples) {
  const std::size_t frames = block.Out[0].size();
  samples.resize(frames * kChannels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const double scaled = static_cast<double>(block.Out[channel][frame]) * 32768.0;
      if (!(std::rint(scaled) == scaled) || scaled < -32768.0 || scaled > 32767.0) return false;
      samples[frame * kChannels + static_cast<std::size_t>(channel)] =
          static_cast<std::int16_t>(scaled);
    }
  }
  return true;
}

// Plugin is one of plugin_hosts' stereo instances, not yet activated, made
// while this process has no thread but this one.
template <typename Plugin>
void SoakAgainstTheLiveWriter(Plugin& plugin, const char* name) {
  std::mt19937 random(20240613);
  // Until its worker has read the store once, the plugin follows switched-off
  // settings; then the record stored before it started, or a newer one.
  std::vector<EQ_Settings> written = {EQ_Settings{}, RandomSettings(random)};
  written[1].Enabled = 1;
  StoreSettingsFromOtherProcess(written[1]);
  SoakChecker checker(kRateIndex);
  // Forked before the worker thread starts.
  SoakWriter writer(static_cast<std::uint32_t>(random()));

  plugin.Controls[eq_plugin::kFollowStorePort] = 1;
  plugin.Controls[eq_plugin::kDeviceArithmeticPort] = 1;
  plugin.Activate();
  // The worker's allocations count from the first record it is seen to have
  // handed over: its thread's start-up, where the sanitizers' run-time
  // allocates for itself, is over by then. Activation reads the store itself,
  // so the first change taken up may be that read's, before the worker runs;
  // the second is the worker's.
  bool workerCounted = false;
  std::uint32_t processFrom = 0, threadFrom = 0;

  std::uniform_int_distribution<std::size_t> frameCount(0, kMostFrames);
  std::uniform_int_distribution<int> quieter(0, 15);
  std::uint64_t blocks = 0, unexplained = 0;
  std::uint32_t runAllocations = 0;
  Samples input, output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
  while (std::chrono::steady_clock::now() < deadline && unexplained < 5) {
    const std::size_t frames = frameCount(random);
    const int peak = 32768 >> quieter(random);
    std::uniform_int_distribution<int> sample(-peak, peak - 1);
    StereoBlock block(static_cast<std::uint32_t>(frames));
    input.resize(frames * kChannels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      for (int channel = 0; channel < kChannels; ++channel) {
        const int value = sample(random);
        input[frame * kChannels + static_cast<std::size_t>(channel)] =
            static_cast<std::int16_t>(value);
        block.In[channel][frame] = static_cast<float>(value) / 32768.0f;
        block.Out[channel][frame] = kUnwritten;
      }
    }

    writer.Take(written);
    const std::uint32_t allocatedBefore = HeapAllocationsOfThisThread();
    plugin.Run(block);
    runAllocations += HeapAllocationsOfThisThread() - allocatedBefore;
    writer.Take(written);
    ++blocks;
    if (!OutputSamples(block, output) ||
        !checker.ExplainPassingThrough(written, input, output, kChannels)) {
      ++unexplained;
      ADD_FAILURE() << "run " << blocks << " (" << frames
                    << " frames) matches no record written from " << checker.Earliest() << " to "
                    << written.size();
    }
    if (!workerCounted && checker.Changes() > 1) {
      workerCounted = true;
      processFrom = HeapAllocationsSoFar();
      threadFrom = HeapAllocationsOfThisThread();
    }
  }
  // Every allocation since then that was not this thread's was the worker's.
  const std::uint32_t workerAllocations =
      workerCounted
          ? (HeapAllocationsSoFar() - processFrom) - (HeapAllocationsOfThisThread() - threadFrom)
          : 0;
  EXPECT_TRUE(writer.Stop(written)) << "the writer failed";

  const std::uint64_t writes = written.size() - 2;
  std::cout << "plugin soak (" << name << ", " << SoakSeconds() << " s): " << blocks << " runs, "
            << writes << " writes, " << checker.Changes() << " changes taken up, " << runAllocations
            << " allocations in run(), " << workerAllocations << " on the worker\n";
  testing::Test::RecordProperty("blocks", std::to_string(blocks));
  testing::Test::RecordProperty("writes", std::to_string(writes));
  testing::Test::RecordProperty("changes", std::to_string(checker.Changes()));
  EXPECT_EQ(unexplained, 0u);
  EXPECT_EQ(runAllocations, 0u) << "run() allocated";
  EXPECT_EQ(workerAllocations, 0u) << "the store worker allocated";
  // The two really ran side by side: the worker handed over many of the
  // writes, so its count covers many reads.
  EXPECT_GE(writes, 20u);
  EXPECT_GE(checker.Changes(), 10u);
}

TEST(PluginSoak, LadspaFollowsTheLiveWriterWithWholeRecords) {
  const SoakStore store;
  plugin_test::LadspaStereo plugin(EQ_TEST_LADSPA_PLUGIN, kRateHz);
  SoakAgainstTheLiveWriter(plugin, "LADSPA");
}

// Without the host's worker the LV2 plugin polls on a thread of its own too.
TEST(PluginSoak, Lv2OnItsOwnThreadFollowsTheLiveWriterWithWholeRecords) {
  const SoakStore store;
  plugin_test::Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, false);
  SoakAgainstTheLiveWriter(plugin, "LV2");
}

}  // namespace
