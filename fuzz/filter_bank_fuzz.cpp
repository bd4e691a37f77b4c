// Any stored settings value and any PCM through the filter bank, in either
// arithmetic: no undefined behaviour, no access outside the buffers,
// filtering in place gives the same samples as filtering into a second
// buffer, and the path RunFilters takes gives the plain loops' samples and
// state.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter_bank.h"
#include "filter_paths.h"

namespace {

struct Run {
  EQ_State state{};
  EQ_StreamParams stream{};
};

void Filter(Run& run, std::vector<std::int16_t>& in, std::vector<std::int16_t>& out,
            std::int32_t channels, bool plainLoops = false) {
  run.stream.InBuffer = in.data();
  run.stream.OutBuffer = out.data();
  run.stream.InLength = static_cast<std::int32_t>(in.size() * 2);
  run.stream.Channels = channels;
  if (PrepareFilters(run.state, run.state.Settings) != EQ_OK) return;
  if (plainLoops) {
    RunFiltersOnPath(run.state, FilterPath::kReference);
  } else {
    RunFilters(run.state);
  }
}

bool SameState(const EQ_State& a, const EQ_State& b) {
  return std::memcmp(a.InHistory, b.InHistory, sizeof a.InHistory) == 0 &&
         std::memcmp(a.OutHistory, b.OutHistory, sizeof a.OutHistory) == 0 &&
         std::memcmp(a.Residues, b.Residues, sizeof a.Residues) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout of an input: settings bytes, channels (and in the top bit the
  // arithmetic), rate index, split point, PCM.
  if (size < sizeof(EQ_Settings) + 3) return 0;
  EQ_Settings settings;
  std::memcpy(&settings, data, sizeof settings);
  settings.Enabled |= 1;
  const std::int32_t channels = 1 + data[sizeof settings] % EQ_MAX_CHANNELS;
  const EQ_Arithmetic arithmetic =
      (data[sizeof settings] & 0x80) != 0 ? EQ_ARITHMETIC_CLEAN : EQ_ARITHMETIC_DEVICE;
  const std::int32_t rateIndex = data[sizeof settings + 1] % EQ_RATE_INDEX_COUNT;
  const std::size_t header = sizeof settings + 3;
  std::vector<std::int16_t> pcm((size - header) / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), data + header, pcm.size() * 2);
  const std::size_t split = pcm.empty() ? 0 : data[sizeof settings + 2] % (pcm.size() + 1);

  Run separate, inPlace, plain;
  for (Run* run : {&separate, &inPlace, &plain}) {
    run->state.Stream = &run->stream;
    run->state.Settings = settings;
    run->state.Arithmetic = arithmetic;
    run->stream.RateIndex = rateIndex;
  }
  // Two blocks each, so that the histories carry over between calls.
  std::vector<std::int16_t> blocks[2] = {{pcm.begin(), pcm.begin() + static_cast<long>(split)},
                                         {pcm.begin() + static_cast<long>(split), pcm.end()}};
  for (auto& block : blocks) {
    // Starting from the input, so that an unwritten partial frame compares equal.
    std::vector<std::int16_t> out = block;
    Filter(separate, block, out, channels);
    std::vector<std::int16_t> buffer = block;
    Filter(inPlace, buffer, buffer, channels);
    if (buffer != out) __builtin_trap();
    std::vector<std::int16_t> reference = block;
    Filter(plain, block, reference, channels, true);
    if (reference != out || !SameState(plain.state, separate.state)) __builtin_trap();
  }
  return 0;
}
