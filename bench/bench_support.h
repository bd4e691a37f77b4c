// What the benchmarks share: their input, their settings, a scratch store,
// the time-per-channel-sample counter and the registration of every filter
// figure once per filter path.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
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
  const std::string& Home() const { return home_; }

 private:
  std::string home_;
  std::string previousHome_;
  bool hadPreviousHome_ = false;
  bool ready_ = false;
};

// Registers `run` once per filter path as "family/path:NAME": first the
// engine's own choice as "default", then every path by name; each
// registration selects its path before it runs, or is skipped where the
// machine cannot run it, and is given its arguments by `arguments`.
using PathBenchmark = void (*)(benchmark::State&);
void RegisterForEachPath(const std::string& family, PathBenchmark run,
                         void (*arguments)(benchmark::internal::Benchmark*));

}  // namespace eq_bench
