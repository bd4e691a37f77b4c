// The filter bank alone, on an instance of its own: all bands, half, none,
// in the device and in the clean arithmetic, on each filter path, for a
// decoder's block of 1024 frames of noise or of silence, and for short
// blocks, where the cost of a call's set-up shows. No store, no change
// signal.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "filter_bank.h"

namespace eq_bench {
namespace {

constexpr std::int32_t kFrames = 1024;

// args: channels, active bands, arithmetic (0 device, 1 clean)
void RunFiltersOn(benchmark::State& state, bool silent, std::int32_t frames) {
  const auto channels = static_cast<std::int32_t>(state.range(0));
  const auto active = static_cast<int>(state.range(1));
  const auto arithmetic = static_cast<EQ_Arithmetic>(state.range(2));
  std::vector<std::int16_t> input = Noise(static_cast<std::size_t>(frames * channels));
  if (silent) input.assign(input.size(), 0);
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
  // Silent for longer than the longest Z (12000 frames) already.
  for (int block = 0; silent && block < 16 * kFrames / frames; ++block) RunFilters(instance);
  for (auto _ : state) {
    RunFilters(instance);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames * channels);  // samples
  CountTimePerChannelSample(state, frames * channels);
}

void RunFiltersBlock(benchmark::State& state) {
  RunFiltersOn(state, false, kFrames);
}

// A block of zeros in a silence longer than Z: what the clean arithmetic's
// silence rule costs where it acts.
void RunFiltersSilentBlock(benchmark::State& state) {
  RunFiltersOn(state, true, kFrames);
}

// Blocks of a few frames: the time per call (Time, CPU) is mostly the
// path's set-up, the bands' words and histories loaded and stored again.
// args: as RunFiltersBlock, and frames per block
void RunFiltersShortBlock(benchmark::State& state) {
  RunFiltersOn(state, false, static_cast<std::int32_t>(state.range(3)));
}

void ShortBlockArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean", "frames"})
      ->ArgsProduct({{1, 2, 8}, {10}, {0, 1}, {1, 16, 64, 256}});
}

void RunFiltersArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean"})->ArgsProduct({{1, 2, 8}, {10, 5, 0}, {0, 1}});
}

void SilentBlockArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean"})->ArgsProduct({{1, 2, 8}, {10, 0}, {0, 1}});
}

}  // namespace

void RegisterFilterBankBenchmarks() {
  RegisterForEachPath("RunFiltersBlock", RunFiltersBlock, RunFiltersArguments);
  RegisterForEachPath("RunFiltersSilentBlock", RunFiltersSilentBlock, SilentBlockArguments);
  RegisterForEachPath("RunFiltersShortBlock", RunFiltersShortBlock, ShortBlockArguments);
}

}  // namespace eq_bench
