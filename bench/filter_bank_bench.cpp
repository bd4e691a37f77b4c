// Throughput of the signal path: the filter bank on an instance of its own
// (all bands, a few, none; in the device and in the clean arithmetic), the
// full EQ_Process call with its per-block signal test, and the level meter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <unistd.h>

#include "filter_bank.h"
#include "level_meter.h"
#include "settings_writer.h"

namespace {

constexpr std::int32_t kFrames = 1024;  // a typical decoder block

std::vector<std::int16_t> Noise(std::size_t count) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  std::vector<std::int16_t> noise(count);
  for (auto& s : noise) s = static_cast<std::int16_t>(sample(random));
  return noise;
}

EQ_Settings WithActiveBands(int active) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = -4;
  for (int band = 0; band < active; ++band) settings.BandDb[band] = band % 2 ? -5 : 7;
  return settings;
}

// Time per channel-sample (one sample of one channel through all active
// bands and the output stage), shown in ns.
void CountTimePerChannelSample(benchmark::State& state, std::int64_t samplesPerIteration) {
  state.counters["per_channel_sample"] = benchmark::Counter(
      static_cast<double>(samplesPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// args: channels, active bands, arithmetic (0 device, 1 clean)
void RunFiltersBlock(benchmark::State& state) {
  const auto channels = static_cast<std::int32_t>(state.range(0));
  const auto active = static_cast<int>(state.range(1));
  const auto arithmetic = static_cast<EQ_Arithmetic>(state.range(2));
  std::vector<std::int16_t> input = Noise(static_cast<std::size_t>(kFrames * channels));
  std::vector<std::int16_t> output(input.size());
  EQ_StreamParams stream{input.data(),
                         static_cast<std::int32_t>(input.size() * 2),
                         0,
                         output.data(),
                         0,
                         0,
                         channels,
                         1};
  EQ_State instance{};
  instance.Stream = &stream;
  instance.Settings = WithActiveBands(active);
  instance.Arithmetic = arithmetic;
  PrepareFilters(instance, instance.Settings);
  for (auto _ : state) {
    RunFilters(instance);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * channels);  // samples
  CountTimePerChannelSample(state, kFrames * channels);
}
BENCHMARK(RunFiltersBlock)
    ->ArgNames({"channels", "bands", "clean"})
    ->ArgsProduct({{1}, {10}, {0, 1}})
    ->ArgsProduct({{2}, {10, 3, 0}, {0, 1}})
    ->ArgsProduct({{8}, {10}, {0, 1}});

// The exported call, with the change-signal test every block, on a scratch store.
void ProcessBlock(benchmark::State& state) {
  char home[] = "/tmp/eq-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  setenv("EQ_HOME", home, 1);
  const EQ_Settings settings = WithActiveBands(10);
  settings_writer::WriteSettingsValue(&settings, sizeof settings);

  std::vector<std::int16_t> input = Noise(kFrames * 2);
  std::vector<std::int16_t> output(input.size());
  EQ_StreamParams stream{};
  if (EQ_Init(&stream) != EQ_OK) {
    state.SkipWithError("EQ_Init failed");
    return;
  }
  for (auto _ : state) {
    stream = {input.data(), kFrames * 4, 0, output.data(), 0, 0, 2, 1};
    benchmark::DoNotOptimize(EQ_Process(&stream));
  }
  EQ_UnInit(&stream);
  state.SetItemsProcessed(state.iterations() * kFrames * 2);  // samples
  std::filesystem::remove_all(home);
}
BENCHMARK(ProcessBlock);

// args: sample rate
void MeterBlock(benchmark::State& state) {
  const auto rate = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int16_t> input = Noise(kFrames * 2);
  std::int32_t levels[METER_BAND_COUNT];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tuGetWavFreqBand(input.data(), kFrames * 4, 2, rate, levels));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // calls
}
BENCHMARK(MeterBlock)->ArgName("rate")->Arg(8000)->Arg(16000)->Arg(44100);

}  // namespace

BENCHMARK_MAIN();
