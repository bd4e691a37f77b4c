// The exported call as a host makes it, on a scratch store, on each filter
// path: blocks of 64 to 65536 frames of 1, 2 and 8 channels with ten, five
// and no bands active in both arithmetics; the block right after a settings
// change; and an empty block, the call's fixed cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "engine_state.h"
#include "settings_writer.h"

namespace eq_bench {
namespace {

// The engine opened on a scratch store in one arithmetic, closed and the
// arithmetic given back at the end.
class OpenEngine {
 public:
  OpenEngine(const EQ_Settings& settings, EQ_Arithmetic arithmetic)
      : store_(settings), previous_(SelectedEngineArithmetic()) {
    SelectEngineArithmetic(arithmetic);
    open_ = store_.Ready() && EQ_Init(&stream_) == EQ_OK;
  }
  ~OpenEngine() {
    EQ_UnInit(&stream_);
    SelectEngineArithmetic(previous_);
  }
  OpenEngine(const OpenEngine&) = delete;
  OpenEngine& operator=(const OpenEngine&) = delete;

  bool Open() const { return open_; }
  EQ_StreamParams& Stream() { return stream_; }

 private:
  ScratchStore store_;
  EQ_Arithmetic previous_;
  EQ_StreamParams stream_{};
  bool open_ = false;
};

struct BlockArguments {
  std::int32_t Channels;
  int ActiveBands;
  EQ_Arithmetic Arithmetic;
  std::int32_t Frames;
};

BlockArguments ReadArguments(const benchmark::State& state) {
  return {static_cast<std::int32_t>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<EQ_Arithmetic>(state.range(2)), static_cast<std::int32_t>(state.range(3))};
}

// False, with the reason given to the benchmark, when the engine did not open.
bool Opened(benchmark::State& state, const OpenEngine& engine) {
  if (!engine.Open()) state.SkipWithError("EQ_Init failed on the scratch store");
  return engine.Open();
}

// A block of noise for the arguments, the buffer its output goes to and the
// record a host fills for it.
struct NoiseBlock {
  explicit NoiseBlock(const BlockArguments& a)
      : Input(Noise(static_cast<std::size_t>(a.Frames * a.Channels))),
        Output(Input.size()),
        Record{Input.data(), a.Frames * a.Channels * 2, 0, Output.data(), 0, 0, a.Channels, 1} {}
  NoiseBlock(const NoiseBlock&) = delete;  // the record points into this one's buffers
  NoiseBlock& operator=(const NoiseBlock&) = delete;

  std::vector<std::int16_t> Input;
  std::vector<std::int16_t> Output;
  EQ_StreamParams Record;
};

// args: channels, active bands, arithmetic (0 device, 1 clean), frames per block
void ProcessBlock(benchmark::State& state) {
  const BlockArguments a = ReadArguments(state);
  OpenEngine engine(WithActiveBands(a.ActiveBands), a.Arithmetic);
  if (!Opened(state, engine)) return;
  NoiseBlock noise(a);
  EQ_StreamParams& stream = engine.Stream();
  for (auto _ : state) {
    stream = noise.Record;  // a host fills its record before every call
    if (EQ_Process(&stream) != EQ_OK) {
      state.SkipWithError("EQ_Process did not filter the block");
      break;
    }
    benchmark::DoNotOptimize(noise.Output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * a.Frames * a.Channels);  // samples
  CountTimePerChannelSample(state, std::int64_t{a.Frames} * a.Channels);
}

// Registered once per channel count, so that no one registration holds
// more cases than the library handles without a warning.
template <std::int64_t kChannels>
void ProcessBlockArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean", "frames"});
  for (const std::int64_t bands : {10, 5, 0}) {
    for (const std::int64_t clean : {0, 1}) {
      // Every power of two for the figure that the comparison plots
      // (stereo, ten bands), every fourth one elsewhere.
      const std::int64_t step = kChannels == 2 && bands == 10 ? 2 : 4;
      for (std::int64_t frames = 64; frames <= 65536; frames *= step) {
        benchmark->Args({kChannels, bands, clean, frames});
      }
    }
  }
}

// The block right after a settings change: every call finds the change
// signal raised, reads the settings again and rebuilds the coefficients
// before it filters. The raise itself, the settings program's part, is
// left out of the time (the pause adds the timer's own cost, some 0.1 us).
// args: as ProcessBlock
void ProcessBlockAfterChange(benchmark::State& state) {
  const BlockArguments a = ReadArguments(state);
  OpenEngine engine(WithActiveBands(a.ActiveBands), a.Arithmetic);
  if (!Opened(state, engine)) return;
  NoiseBlock noise(a);
  EQ_StreamParams& stream = engine.Stream();
  for (auto _ : state) {
    state.PauseTiming();
    const bool raised = settings_writer::RaiseChangeSignal() == 0;
    state.ResumeTiming();
    stream = noise.Record;
    if (!raised || EQ_Process(&stream) != EQ_OK) {
      state.SkipWithError("the change was not raised, or the block not filtered");
      break;
    }
    benchmark::DoNotOptimize(noise.Output.data());
    benchmark::ClobberMemory();
  }
  CountTimePerChannelSample(state, std::int64_t{a.Frames} * a.Channels);
}

void AfterChangeArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"channels", "bands", "clean", "frames"})
      ->ArgsProduct({{2}, {10}, {0, 1}, {64, 1024}});
}

// InLength 0: the record checks, the change-signal poll, the settings test
// and (switched on) the filter bank's frame count; per call.
// args: switched on (1) or off (0, answered EQ_DISABLED)
void ProcessEmptyBlock(benchmark::State& state) {
  const bool enabled = state.range(0) != 0;
  EQ_Settings settings = WithActiveBands(10);
  settings.Enabled = enabled ? 1 : 0;
  OpenEngine engine(settings, SelectedEngineArithmetic());
  if (!Opened(state, engine)) return;
  std::int16_t sample = 0;
  const EQ_StreamParams block{&sample, 0, 0, &sample, 0, 0, 2, 1};
  const std::int32_t expected = enabled ? EQ_OK : EQ_DISABLED;
  EQ_StreamParams& stream = engine.Stream();
  for (auto _ : state) {
    stream = block;
    if (EQ_Process(&stream) != expected) {
      state.SkipWithError("EQ_Process gave another status");
      break;
    }
  }
}

void EmptyBlockArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("enabled")->Arg(1)->Arg(0);
}

}  // namespace

void RegisterProcessBenchmarks() {
  RegisterForEachPath("ProcessBlock", ProcessBlock, ProcessBlockArguments<1>);
  RegisterForEachPath("ProcessBlock", ProcessBlock, ProcessBlockArguments<2>);
  RegisterForEachPath("ProcessBlock", ProcessBlock, ProcessBlockArguments<8>);
  RegisterForEachPath("ProcessBlockAfterChange", ProcessBlockAfterChange, AfterChangeArguments);
  RegisterForEachPath("ProcessEmptyBlock", ProcessEmptyBlock, EmptyBlockArguments);
}

}  // namespace eq_bench
