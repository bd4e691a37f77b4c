// The filter bank alone, on an instance of its own: all bands, half, none,
// in the device and in the clean arithmetic, on each filter path, for a
// decoder's block of 1024 frames. No store, no change signal.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "filter_bank.h"

namespace eq_bench {
namespace {

constexpr std::int32_t kFrames = 1024;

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

void RunFiltersArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean"})->ArgsProduct({{1, 2, 8}, {10, 5, 0}, {0, 1}});
}

}  // namespace

void RegisterFilterBankBenchmarks() {
  RegisterForEachPath("RunFiltersBlock", RunFiltersBlock, RunFiltersArguments);
}

}  // namespace eq_bench
