// The level meter per call: one rate of each class and a common one, for a
// short block, a decoder's block and one beyond the meter's frame cap.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "level_meter.h"

namespace eq_bench {
namespace {

// args: sample rate, frames (stereo)
void MeterBlock(benchmark::State& state) {
  const auto rate = static_cast<std::int32_t>(state.range(0));
  const auto frames = static_cast<std::int32_t>(state.range(1));
  const std::vector<std::int16_t> input = Noise(static_cast<std::size_t>(frames) * 2);
  std::int32_t levels[METER_BAND_COUNT];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tuGetWavFreqBand(input.data(), frames * 4, 2, rate, levels));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // calls
}
BENCHMARK(MeterBlock)
    ->ArgNames({"rate", "frames"})
    ->ArgsProduct({{8000, 16000, 44100, 48000}, {256, 1024, 4096}});

}  // namespace
}  // namespace eq_bench
