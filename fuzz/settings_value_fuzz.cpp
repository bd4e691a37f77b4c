// Any bytes as the stored settings value, then EQ_Init and a block: a value
// of at most 56 bytes opens the engine, a longer one is refused, and the
// levels that reach the filters are the value's own limited to -16..+16 dB,
// while the engine's copy keeps its band levels within -20..+20.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "fuzz_store.h"
#include "guarded_buffer.h"
#include "reference_filter_bank.h"

namespace {

constexpr std::int32_t kQ27One = 134217728;
constexpr int kFrames = 16;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "settings value: %s\n", what);
  std::abort();
}

std::int32_t Limit(std::int32_t value, std::int32_t limit) {
  return value < -limit ? -limit : (value > limit ? limit : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::GuardedBuffer input(2 * kFrames * EQ_MAX_CHANNELS);
  static fuzz_support::GuardedBuffer output(2 * kFrames * EQ_MAX_CHANNELS);
  fuzz_support::UseTemporaryStore();
  EQ_StreamParams stream{};
  EQ_UnInit(&stream);
  fuzz_support::EmptyStore();
  fuzz_support::StoreValue(data, size);

  // What the engine reads: the value over a cleared copy, when it fits.
  EQ_Settings stored{};
  if (size > 0 && size <= sizeof stored) std::memcpy(&stored, data, size);
  const std::int32_t opened = EQ_Init(&stream);
  if (opened != (size <= sizeof stored ? EQ_OK : EQ_ERR_INVALID)) Finding("EQ_Init status");

  // A block whose layout also follows from the value's length.
  const std::int32_t channels = 1 + static_cast<std::int32_t>(size % EQ_MAX_CHANNELS);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<std::int16_t>((i % 2 == 0 ? 1 : -1) * static_cast<int>(1000 + 997 * i));
  }
  const std::size_t bytes = samples.size() * 2;
  stream.InBuffer = input.Place(samples.data(), bytes);
  stream.OutBuffer = output.Place(nullptr, bytes);
  stream.InLength = static_cast<std::int32_t>(bytes);
  stream.Channels = channels;
  stream.RateIndex = static_cast<std::int32_t>(size % EQ_RATE_INDEX_COUNT);
  const std::int32_t status = EQ_Process(&stream);
  if (status != (stored.Enabled != 0 ? EQ_OK : EQ_DISABLED)) Finding("EQ_Process status");
  if (status != EQ_OK) return 0;

  // The gains used are those of the limited levels, by the table's rule.
  const EQ_State& state = EngineInstance;
  if (state.PreampGain != test_support::GainQ27ByRule(Limit(stored.PreampDb, 16))) {
    Finding("preamp gain outside -16..+16 dB or not the value's");
  }
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    const std::int32_t db = Limit(stored.BandDb[band], 16);
    if (state.Bands[band].GainDelta != test_support::GainQ27ByRule(db) - kQ27One) {
      Finding("band gain outside -16..+16 dB or not the value's");
    }
    if (state.Settings.BandDb[band] != Limit(stored.BandDb[band], 20)) {
      Finding("the copy's band level is not the value's within -20..+20");
    }
  }
  if (state.Settings.Enabled != stored.Enabled || state.Settings.PreampDb != stored.PreampDb ||
      state.Settings.Reserved != stored.Reserved ||
      state.Settings.ClampBands != (stored.ClampBands != 0 ? stored.ClampBands : 1)) {
    Finding("the copy's other words");
  }
  test_support::ReferenceFilterBank reference;
  reference.Prepare(stored, stream.RateIndex);
  const std::vector<std::int16_t> expected = reference.Run(samples, channels);
  if (stream.OutLength != stream.InLength ||
      std::memcmp(stream.OutBuffer, expected.data(), bytes) != 0) {
    Finding("the block is not the reference's");
  }
  return 0;
}
