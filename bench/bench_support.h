// What the benchmarks share: their input, their settings, a scratch store,
// the time-per-channel-sample counter and the list of filter paths that
// every filter figure is taken on.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "equalizer.h"

namespace eq_bench {

// Noise of +-12000, the same every run.
std::vector<std::int16_t> Noise(std::size_t count);

// On, preamp -4 dB, the first `active` bands at +7 and -5 dB in turn, the
// others at 0 dB (skipped).
EQ_Settings WithActiveBands(int active);

// Shows the time of one sample of one channel through the active bands and
// the output stage, in ns.
void CountTimePerChannelSample(benchmark::State& state, std::int64_t samplesPerIteration);

// A settings store of its own in a temporary EQ_HOME, holding `settings`;
// removed, and EQ_HOME given back, at the end.
class ScratchStore {
 public:
  explicit ScratchStore(const EQ_Settings& settings);
  ~ScratchStore();
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  bool Ready() const { return ready_; }

 private:
  std::string home_;
  std::string previousHome_;
  bool hadPreviousHome_ = false;
  bool ready_ = false;
};

// A way through the filter bank that the figures are taken on. Select
// makes it the one the engine uses; false when this machine cannot run it.
struct FilterPathChoice {
  const char* Name;
  bool (*Select)();
};

// Today the engine's own choice alone; each faster path joins this list as
// one more entry, and every filter benchmark is registered once per entry.
std::span<const FilterPathChoice> FilterPathChoices();

// Registers `run` once per filter path as "family/path:NAME", each
// registration then given its arguments by `arguments`.
using PathBenchmark = void (*)(benchmark::State&, const FilterPathChoice&);
void RegisterForEachPath(const std::string& family, PathBenchmark run,
                         void (*arguments)(benchmark::internal::Benchmark*));

}  // namespace eq_bench
