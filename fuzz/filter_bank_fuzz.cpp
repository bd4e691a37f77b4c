// Any stored settings value and any PCM through the filter bank, in either
// arithmetic: no undefined behaviour, no access outside the buffers (each
// ends at a page with no access), filtering in place gives the same samples
// as filtering into a second buffer, and every filter path this machine runs
// gives the plain loops' samples and state (the silence counts included).
// With the rate byte's top bit set, the instance starts from words no
// settings give: random coefficients, histories and residues of every size,
// which reach the wrapping cases and both sides of every check the fast
// paths make on the words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter_bank.h"
#include "filter_paths.h"
#include "guarded_buffer.h"

namespace {

using fuzz_support::GuardedBuffer;
using Samples = std::vector<std::int16_t>;

constexpr std::size_t kMaxBlockBytes = 65536;

struct Run {
  EQ_State state{};
  EQ_StreamParams stream{};
};

constexpr FilterPath kFastPaths[] = {FilterPath::kPortable, FilterPath::kSse41, FilterPath::kAvx2,
                                     FilterPath::kAvx512, FilterPath::kNeon};

// Filters `block` into a buffer of its own, or in place when `output` is
// null, on `path`, and returns what the output buffer holds afterwards.
Samples Filter(Run& run, const Samples& block, GuardedBuffer& input, GuardedBuffer* output,
               std::int32_t channels, FilterPath path) {
  const std::size_t bytes = block.size() * 2;
  std::int16_t* in = input.Place(block.data(), bytes);
  // Starting from the input, so that an unwritten partial frame compares equal.
  std::int16_t* out = output != nullptr ? output->Place(block.data(), bytes) : in;
  run.stream.InBuffer = in;
  run.stream.OutBuffer = out;
  run.stream.InLength = static_cast<std::int32_t>(bytes);
  run.stream.Channels = channels;
  if (PrepareFilters(run.state, run.state.Settings) == EQ_OK) RunFiltersOnPath(run.state, path);
  Samples result(block.size());
  if (bytes > 0) std::memcpy(result.data(), out, bytes);
  return result;
}

// A word of `random`'s next value, of a random size from 0 to 31 bits.
std::int32_t AnySize(std::uint64_t& random) {
  random = random * 6364136223846793005u + 1442695040888963407u;
  const auto word = static_cast<std::uint32_t>(random >> 32);
  const unsigned bits = static_cast<unsigned>(random >> 27) & 31u;
  const auto magnitude = static_cast<std::int32_t>(word >> (31 - bits) >> 1);
  return (random & (1u << 20)) != 0 ? -magnitude : magnitude;
}

// Random words in the instance, from `seed`: a coefficient now and then
// (within 2^30 in the clean arithmetic, whose plain loop sums three products
// in 64 bits), every history and residue.
void RandomWords(EQ_State& state, std::uint64_t seed) {
  std::uint64_t random = seed;
  const bool clean = state.FilterArithmetic == EQ_ARITHMETIC_CLEAN;
  const auto coefficient = [&](std::int32_t& word) {
    if ((AnySize(random) & 3) != 0) return;
    const std::int32_t value = AnySize(random);
    word = clean ? value / 2 : value;
  };
  for (EQ_BandSection& section : state.Bands) {
    coefficient(section.Alpha);
    coefficient(section.Beta);
    coefficient(section.Gamma);
  }
  for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
    state.InHistory[slot] = {AnySize(random), AnySize(random)};
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      state.OutHistory[slot][band] = {AnySize(random), AnySize(random)};
      state.Residues[slot][band] = {AnySize(random), AnySize(random)};
    }
  }
}

bool SameState(const EQ_State& a, const EQ_State& b) {
  return std::memcmp(a.InHistory, b.InHistory, sizeof a.InHistory) == 0 &&
         std::memcmp(a.OutHistory, b.OutHistory, sizeof a.OutHistory) == 0 &&
         std::memcmp(a.Residues, b.Residues, sizeof a.Residues) == 0 &&
         std::memcmp(a.ZeroRuns, b.ZeroRuns, sizeof a.ZeroRuns) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static GuardedBuffer input(kMaxBlockBytes), output(kMaxBlockBytes), shared(kMaxBlockBytes);
  // Layout of an input: settings bytes, channels (and in the top bit the
  // arithmetic), rate index, split point, PCM.
  if (size < sizeof(EQ_Settings) + 3 || size > sizeof(EQ_Settings) + 3 + kMaxBlockBytes) return 0;
  EQ_Settings settings;
  std::memcpy(&settings, data, sizeof settings);
  settings.Enabled |= 1;
  const std::int32_t channels = 1 + data[sizeof settings] % EQ_MAX_CHANNELS;
  const EQ_Arithmetic arithmetic =
      (data[sizeof settings] & 0x80) != 0 ? EQ_ARITHMETIC_CLEAN : EQ_ARITHMETIC_DEVICE;
  const std::int32_t rateIndex = (data[sizeof settings + 1] & 0x7F) % EQ_RATE_INDEX_COUNT;
  const bool randomWords = (data[sizeof settings + 1] & 0x80) != 0;
  const std::size_t header = sizeof settings + 3;
  Samples pcm((size - header) / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), data + header, pcm.size() * 2);
  const std::size_t split = pcm.empty() ? 0 : data[sizeof settings + 2] % (pcm.size() + 1);

  // Two blocks each, so that the histories carry over between calls.
  const Samples blocks[2] = {{pcm.begin(), pcm.begin() + static_cast<long>(split)},
                             {pcm.begin() + static_cast<long>(split), pcm.end()}};
  std::uint64_t seed = 14695981039346656037u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211u;
  const auto fresh = [&](Run& run) {
    run.state.Stream = &run.stream;
    run.state.Settings = settings;
    run.state.Arithmetic = arithmetic;
    run.stream.RateIndex = rateIndex;
    if (randomWords && PrepareFilters(run.state, run.state.Settings) == EQ_OK) {
      RandomWords(run.state, seed);
    }
  };
  Run plain;
  fresh(plain);
  Samples expected[2];
  EQ_State expectedState[2];
  for (int i = 0; i < 2; ++i) {
    expected[i] = Filter(plain, blocks[i], input, &output, channels, FilterPath::kReference);
    expectedState[i] = plain.state;
  }
  for (const FilterPath path : kFastPaths) {
    if (!FilterPathAvailable(path)) continue;
    Run separate, inPlace;
    fresh(separate);
    fresh(inPlace);
    for (int i = 0; i < 2; ++i) {
      const Samples separately = Filter(separate, blocks[i], input, &output, channels, path);
      if (separately != expected[i] || !SameState(expectedState[i], separate.state)) {
        __builtin_trap();
      }
      if (separately != Filter(inPlace, blocks[i], shared, nullptr, channels, path)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
