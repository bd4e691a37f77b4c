// The change-signal test that every EQ_Process makes, on a scratch store: with
// nothing raised (the usual block: one read and one status query of the held
// file) and with a raise before every poll (adds the reset; the figure
// includes the raise's own 4-byte write).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "settings_store.h"

namespace {

// args: raised before every poll (0 or 1)
void PollChangeSignal(benchmark::State& state) {
  const eq_bench::ScratchStore store(eq_bench::WithActiveBands(10));
  if (!store.Ready()) {
    state.SkipWithError("no scratch store");
    return;
  }
  const std::string eventPath = store.Home() + "/events/" EQ_CHANGE_SIGNAL_NAME;
  const int raiser = OpenChangeSignal() ? open(eventPath.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  if (raiser < 0) {
    state.SkipWithError("the change signal could not be opened");
    return;
  }
  static constexpr unsigned char kRaised[] = {1, 0, 0, 0};
  const bool raise = state.range(0) != 0;
  std::int64_t reported = 0;
  for (auto _ : state) {
    if (raise && pwrite(raiser, kRaised, sizeof kRaised, 0) != sizeof kRaised) {
      state.SkipWithError("raising failed");
      break;
    }
    reported += PollSettingsChanged();
  }
  // A figure is only worth having if every raise, and nothing else, was seen.
  if (reported != (raise ? static_cast<std::int64_t>(state.iterations()) : 0)) {
    state.SkipWithError("the poll missed a raise or saw one that was not made");
  }
  close(raiser);
  CloseChangeSignal();
}
BENCHMARK(PollChangeSignal)->ArgName("raised")->Arg(0)->Arg(1);

}  // namespace
