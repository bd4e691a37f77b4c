#include "bench_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "filter_paths.h"
#include "settings_writer.h"

namespace eq_bench {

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

void CountTimePerChannelSample(benchmark::State& state, std::int64_t samplesPerIteration) {
  state.counters["per_channel_sample"] = benchmark::Counter(
      static_cast<double>(samplesPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

ScratchStore::ScratchStore(const EQ_Settings& settings) {
  char home[] = "/tmp/eq-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) return;
  home_ = home;
  if (const char* previous = std::getenv("EQ_HOME"); previous != nullptr) {
    previousHome_ = previous;
    hadPreviousHome_ = true;
  }
  setenv("EQ_HOME", home, 1);
  ready_ = settings_writer::WriteSettingsValue(&settings, sizeof settings) == 0;
}

ScratchStore::~ScratchStore() {
  if (home_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
  if (hadPreviousHome_) {
    setenv("EQ_HOME", previousHome_.c_str(), 1);
  } else {
    unsetenv("EQ_HOME");
  }
}

void RegisterForEachPath(const std::string& family, PathBenchmark run,
                         void (*arguments)(benchmark::internal::Benchmark*)) {
  // "default" is what the engine takes by itself; then each path by name.
  const auto registerPath = [&](const std::string& name, auto pathToSelect) {
    const auto selectAndRun = [run, pathToSelect](benchmark::State& state) {
      if (!SelectFilterPath(pathToSelect())) {
        state.SkipWithError("this machine cannot run the path");
        return;
      }
      run(state);
    };
    arguments(benchmark::RegisterBenchmark((family + "/path:" + name).c_str(), selectAndRun));
  };
  registerPath("default", [] { return FastestFilterPath(); });
  for (int index = 0; index < kFilterPathCount; ++index) {
    const auto path = static_cast<FilterPath>(index);
    registerPath(FilterPathName(path), [path] { return path; });
  }
}

}  // namespace eq_bench
