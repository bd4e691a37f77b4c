// Each filter path on an instance of its own, per channel-sample: 1, 2 and 8
// channels; ten, five and no bands; both arithmetics; a decoder's block of
// 1024 frames, and for stereo also 64, 256 and 65536. Paths this CPU cannot
// run are reported as skipped.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "filter_bank.h"
#include "filter_paths.h"

namespace {

std::vector<std::int16_t> PathNoise(std::size_t count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  std::vector<std::int16_t> noise(count);
  for (auto& s : noise) s = static_cast<std::int16_t>(sample(random));
  return noise;
}

// args: path, channels, active bands, arithmetic (0 device, 1 clean), frames
void FilterPathBlock(benchmark::State& state) {
  const auto path = static_cast<FilterPath>(state.range(0));
  const auto channels = static_cast<std::int32_t>(state.range(1));
  const auto active = static_cast<int>(state.range(2));
  const auto arithmetic = static_cast<EQ_Arithmetic>(state.range(3));
  const auto frames = static_cast<std::int32_t>(state.range(4));
  if (!FilterPathAvailable(path)) {
    state.SkipWithError((std::string(FilterPathName(path)) + " does not run here").c_str());
    return;
  }
  state.SetLabel(FilterPathName(path));
  std::vector<std::int16_t> input = PathNoise(static_cast<std::size_t>(frames * channels));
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
  instance.Settings.Enabled = 1;
  instance.Settings.PreampDb = -4;
  for (int band = 0; band < active; ++band) instance.Settings.BandDb[band] = band % 2 ? -5 : 7;
  instance.Arithmetic = arithmetic;
  PrepareFilters(instance, instance.Settings);
  for (auto _ : state) {
    RunFiltersOnPath(instance, path);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_channel_sample"] = benchmark::Counter(
      static_cast<double>(frames) * channels,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PathCases(benchmark::internal::Benchmark* benchmark) {
  for (int path = 0; path < kFilterPathCount; ++path) {
    for (const int channels : {1, 2, 8}) {
      for (const int bands : {10, 5, 0}) {
        for (const int clean : {0, 1}) benchmark->Args({path, channels, bands, clean, 1024});
      }
    }
    // A block's fixed cost against its length: stereo, ten bands.
    for (const int frames : {64, 256, 65536}) {
      for (const int clean : {0, 1}) benchmark->Args({path, 2, 10, clean, frames});
    }
  }
}
BENCHMARK(FilterPathBlock)
    ->ArgNames({"path", "channels", "bands", "clean", "frames"})
    ->Apply(PathCases);

}  // namespace
