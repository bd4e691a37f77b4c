// The filter bank alone, on an instance of its own: all bands, half, none,
// in the device and in the clean arithmetic, on each filter path, for a
// decoder's block of 1024 frames of noise or of silence. No store, no change
// signal.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "filter_bank.h"

namespace eq_bench {
namespace {

constexpr std::int32_t kFrames = 1024;

// args: channels, active bands, arithmetic (0 device, 1 clean)
void RunFiltersOn(benchmark::State& state, bool silent) {
  const auto channels = static_cast<std::int32_t>(state.range(0));
  const auto active = static_cast<int>(state.range(1));
  const auto arithmetic = static_cast<EQ_Arithmetic>(state.range(2));
  std::vector<std::int16_t> input = Noise(static_cast<std::size_t>(kFrames * channels));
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
  for (int block = 0; silent && block < 16; ++block) RunFilters(instance);
  for (auto _ : state) {
    RunFilters(instance);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * channels);  // samples
  CountTimePerChannelSample(state, kFrames * channels);
}

void RunFiltersBlock(benchmark::State& state) {
  RunFiltersOn(state, false);
}

// A block of zeros in a silence longer than Z: what the clean arithmetic's
// silence rule costs where it acts.
void RunFiltersSilentBlock(benchmark::State& state) {
  RunFiltersOn(state, true);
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
}

}  // namespace eq_bench
