// The plugins' instance core as a host's run() drives it: float samples in,
// the filter bank, float samples out, ten bands active, on separate buffers
// and in place. What the plugin adds to the filter bank (the conversion both
// ways, the settings check) is this figure less RunFiltersBlock's; the
// conversion's share is PluginSampleConversion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "control_ports.h"
#include "equalizer_plugin.h"
#include "sample_conversion.h"

namespace eq_bench {
namespace {

using eq_plugin::EqualizerPlugin;

// A host worker that takes no request: no store thread, no polls.
bool DeclinePoll(void*) {
  return false;
}

// args: channels, arithmetic (0 device, 1 clean), frames per run, in place (0 or 1)
void PluginRun(benchmark::State& state) {
  const auto channels = static_cast<int>(state.range(0));
  const bool clean = state.range(1) != 0;
  const auto frames = static_cast<std::uint32_t>(state.range(2));
  const bool inPlace = state.range(3) != 0;
  const EQ_Settings settings = WithActiveBands(10);
  // Activate reads a store: this one, not the user's.
  const ScratchStore store(settings);

  EqualizerPlugin plugin(channels, 44100, "bench", &DeclinePoll, nullptr);
  float controls[eq_plugin::kControlPortCount]{};
  controls[eq_plugin::kEnabledPort] = 1;
  controls[eq_plugin::kPreampPort] = static_cast<float>(settings.PreampDb);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    controls[eq_plugin::kFirstBandPort + static_cast<std::uint32_t>(band)] =
        static_cast<float>(settings.BandDb[band]);
  }
  controls[eq_plugin::kDeviceArithmeticPort] = clean ? 0 : 1;
  for (std::uint32_t port = 0; port < eq_plugin::kControlPortCount; ++port) {
    plugin.ConnectPort(port, &controls[port]);
  }

  // 16-bit noise as a host hands it over; in place, each run starts from it again.
  const std::vector<std::int16_t> noise = Noise(static_cast<std::size_t>(frames) * 2);
  std::vector<float> source[2], in[2], out[2];
  for (std::uint32_t channel = 0; channel < static_cast<std::uint32_t>(channels); ++channel) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      source[channel].push_back(static_cast<float>(noise[i * 2 + channel]) / 32768.0f);
    }
    in[channel] = source[channel];
    out[channel].resize(frames);
    plugin.ConnectPort(eq_plugin::FirstInputPort() + channel, in[channel].data());
    plugin.ConnectPort(eq_plugin::FirstOutputPort(channels) + channel,
                       inPlace ? in[channel].data() : out[channel].data());
  }
  plugin.Activate();
  for (auto _ : state) {
    if (inPlace) {
      // A few hundredths of a ns per sample: a host's own refill.
      for (int channel = 0; channel < channels; ++channel) {
        std::memcpy(in[channel].data(), source[channel].data(), frames * sizeof(float));
      }
    }
    plugin.Run(frames);
    benchmark::ClobberMemory();
  }
  plugin.Deactivate();
  state.SetItemsProcessed(state.iterations() * frames * channels);  // samples
  CountTimePerChannelSample(state, static_cast<std::int64_t>(frames) * channels);
}
BENCHMARK(PluginRun)
    ->ArgNames({"channels", "clean", "frames", "in_place"})
    ->ArgsProduct({{1, 2}, {0, 1}, {64, 256, 1024, 4096}, {0, 1}});

// The conversion alone, both ways, as run() makes it for each block of the
// filter bank's: args channels.
void PluginSampleConversion(benchmark::State& state) {
  constexpr std::uint32_t kFrames = 1024;
  const bool stereo = state.range(0) == 2;
  const std::vector<std::int16_t> noise = Noise(2 * kFrames);
  std::vector<float> left(kFrames), right(kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    left[i] = static_cast<float>(noise[2 * i]) / 32768.0f;
    right[i] = static_cast<float>(noise[2 * i + 1]) / 32768.0f;
  }
  std::vector<std::int16_t> block(2 * kFrames);
  for (auto _ : state) {
    if (stereo) {
      eq_plugin::FloatsToBlock(left.data(), right.data(), kFrames, block.data());
      benchmark::ClobberMemory();
      eq_plugin::BlockToFloats(block.data(), kFrames, left.data(), right.data());
    } else {
      eq_plugin::FloatsToBlock(left.data(), kFrames, block.data());
      benchmark::ClobberMemory();
      eq_plugin::BlockToFloats(block.data(), kFrames, left.data());
    }
    benchmark::ClobberMemory();
  }
  CountTimePerChannelSample(state, kFrames * state.range(0));
}
BENCHMARK(PluginSampleConversion)->ArgName("channels")->Arg(1)->Arg(2);

}  // namespace
}  // namespace eq_bench
