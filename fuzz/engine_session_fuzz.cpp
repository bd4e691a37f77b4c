// A whole engine session driven by the input, on the real file store in a
// temporary home: EQ_Init, EQ_Process with any record fields, lengths and
// block bytes (through the record given to EQ_Init or another one), stored
// values of any length or none, raised or not, and EQ_UnInit, in any order.
// Every buffer ends at a page with no access. A model of the interface
// predicts each call's status, exactly; every block the engine accepts must
// equal the reference: the device arithmetic's model written from the
// equations, the clean arithmetic's plain loop run on a copy of the state;
// and nothing may be written where the call must not write.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine_state.h"
#include "filter_bank.h"
#include "filter_bank_clean.h"
#include "filter_paths.h"
#include "fuzz_store.h"
#include "guarded_buffer.h"
#include "reference_filter_bank.h"

namespace {

using fuzz_support::GuardedBuffer;
using Samples = std::vector<std::int16_t>;

constexpr std::size_t kMaxBlockBytes = 16384;
constexpr int kMaxCalls = 64;
constexpr std::uint8_t kUntouched = 0xA5;
constexpr std::int32_t kUntouchedLength = 0x0BADF00D;

// The filter paths the engine can take. Each input is played once per path
// that this machine runs, and every block is held against the same
// references whichever path ran it.
constexpr FilterPath kFilterPaths[] = {FilterPath::kReference, FilterPath::kPortable,
                                       FilterPath::kSse41,     FilterPath::kAvx2,
                                       FilterPath::kAvx512,    FilterPath::kNeon};

[[noreturn]] void Finding(const char* what, long got, long expected) {
  std::fprintf(stderr, "engine session: %s: got %ld, expected %ld\n", what, got, expected);
  std::abort();
}

// EQ_FUZZ_TRACE=1 prints each call of a session, to follow a finding.
void Trace(const char* call, long a, long b = 0) {
  static const bool tracing = std::getenv("EQ_FUZZ_TRACE") != nullptr;
  if (tracing) std::fprintf(stderr, "  %s %ld %ld\n", call, a, b);
}

void Expect(bool holds, const char* what) {
  if (!holds) Finding(what, 0, 1);
}

// A host record with buffers of its own, each ending at a guard page.
struct HostRecord {
  EQ_StreamParams fields{};
  GuardedBuffer input{kMaxBlockBytes};
  GuardedBuffer output{kMaxBlockBytes};
  std::vector<std::uint8_t> block;  // the input bytes as the host gave them
  bool inPlace = false;
};

bool Acceptable(const EQ_StreamParams& record) {
  return record.InBuffer != nullptr && record.OutBuffer != nullptr && record.Channels >= 1 &&
         record.Channels <= EQ_MAX_CHANNELS && record.InLength >= 0 && record.RateIndex >= 0 &&
         record.RateIndex < EQ_RATE_INDEX_COUNT;
}

// What the interface promises, call by call.
struct Model {
  bool open = false;
  HostRecord* recorded = nullptr;
  bool pending = false;  // a raise not yet seen by a poll
  std::optional<std::vector<std::uint8_t>> value;
  EQ_Settings copy{};
  bool filtersReady = false;
  test_support::ReferenceFilterBank device;

  // What a read leaves in the copy; false when it fails.
  bool Read() {
    if (!value || value->size() > sizeof copy) return false;
    if (!value->empty()) std::memcpy(&copy, value->data(), value->size());
    return true;
  }
  void Clear(HostRecord* record) {
    copy = {};
    filtersReady = false;
    device = {};
    recorded = record;
  }
};

// Fills a record from the input: fields in and out of range, a block of any
// length, buffers that may be null or shared. InLength is at most the bytes
// placed, as the interface asks of a host, or negative.
void FillRecord(FuzzedDataProvider& input, HostRecord& record) {
  const auto flags = input.ConsumeIntegral<std::uint8_t>();
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, kMaxBlockBytes);
  record.block = input.ConsumeBytes<std::uint8_t>(length);
  const std::vector<std::uint8_t> untouched(record.block.size(), kUntouched);
  record.inPlace = (flags & 1) != 0;
  EQ_StreamParams& fields = record.fields;
  std::int16_t* const placed = record.input.Place(record.block.data(), record.block.size());
  fields.InBuffer = placed;
  fields.OutBuffer =
      record.inPlace ? placed : record.output.Place(untouched.data(), untouched.size());
  fields.InLength = static_cast<std::int32_t>(record.block.size());
  fields.OutLength = kUntouchedLength;
  if ((flags & 2) != 0) fields.InBuffer = nullptr;
  if ((flags & 4) != 0) fields.OutBuffer = nullptr;
  if ((flags & 8) != 0) fields.InLength = input.ConsumeIntegralInRange<std::int32_t>(INT32_MIN, -1);
  fields.Channels = (flags & 16) != 0 ? input.ConsumeIntegral<std::int32_t>()
                                      : input.ConsumeIntegralInRange<std::int32_t>(-1, 9);
  fields.RateIndex = (flags & 32) != 0 ? input.ConsumeIntegral<std::int32_t>()
                                       : input.ConsumeIntegralInRange<std::int32_t>(-1, 6);
}

// The whole frames of the block, as samples.
Samples WholeFrames(const HostRecord& record) {
  const std::int32_t channels = record.fields.Channels;
  const std::size_t frames =
      static_cast<std::size_t>(record.fields.InLength) / (2 * static_cast<std::size_t>(channels));
  Samples samples(frames * static_cast<std::size_t>(channels));
  if (!samples.empty()) std::memcpy(samples.data(), record.block.data(), samples.size() * 2);
  return samples;
}

// Where the record's output went: its bytes as they are now.
std::vector<std::uint8_t> OutputBytes(const HostRecord& record) {
  std::vector<std::uint8_t> bytes(record.block.size());
  if (!bytes.empty()) std::memcpy(bytes.data(), record.fields.OutBuffer, bytes.size());
  return bytes;
}

// What the output of a record that was not written must still hold.
std::vector<std::uint8_t> UnwrittenOutput(const HostRecord& record) {
  return record.inPlace ? record.block : std::vector<std::uint8_t>(record.block.size(), kUntouched);
}

void CheckUntouched(const HostRecord& record, const char* what) {
  Expect(record.fields.OutLength == kUntouchedLength, what);
  if (record.fields.OutBuffer != nullptr)
    Expect(OutputBytes(record) == UnwrittenOutput(record), what);
}

// Every field but the record's address; compared field by field, since the
// padding before the address is not copied with the record.
bool SameState(const EQ_State& a, const EQ_State& b) {
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return same(a.PreampGain, b.PreampGain) && same(a.Bands, b.Bands) &&
         same(a.InHistory, b.InHistory) && same(a.OutHistory, b.OutHistory) &&
         same(a.Settings, b.Settings) && same(a.FiltersReady, b.FiltersReady) &&
         same(a.Arithmetic, b.Arithmetic) && same(a.FilterArithmetic, b.FilterArithmetic) &&
         same(a.BandClasses, b.BandClasses) && same(a.Residues, b.Residues) &&
         same(a.SilenceLimit, b.SilenceLimit) && same(a.ZeroRuns, b.ZeroRuns);
}

// Checks the block the engine filtered through `record`.
void CheckFiltered(Model& model, const HostRecord& record, const EQ_State& before, bool reRead) {
  Expect(record.fields.OutLength == record.fields.InLength, "OutLength of a filtered block");
  const Samples frames = WholeFrames(record);
  std::vector<std::uint8_t> expected = UnwrittenOutput(record);
  if (before.Arithmetic == EQ_ARITHMETIC_DEVICE) {
    const Samples filtered = model.device.Run(frames, record.fields.Channels);
    if (!filtered.empty()) std::memcpy(expected.data(), filtered.data(), filtered.size() * 2);
  } else {
    // The plain clean loop on a copy of the state as the call found it.
    EQ_State copy = before;
    if (reRead) {
      copy.Settings = model.copy;
      copy.FiltersReady = 0;
    }
    EQ_StreamParams shadow = record.fields;
    Samples input = frames;
    Samples output(frames.size());
    shadow.InBuffer = input.data();
    shadow.OutBuffer = output.data();
    shadow.InLength = static_cast<std::int32_t>(frames.size() * 2);
    copy.Stream = &shadow;
    Expect(PrepareFilters(copy, copy.Settings) == EQ_OK, "clean rebuild");
    RunFiltersClean(copy);
    if (!output.empty()) std::memcpy(expected.data(), output.data(), output.size() * 2);
    Expect(SameState(copy, EngineInstance), "clean state after a block");
  }
  Expect(OutputBytes(record) == expected, "filtered samples");
}

void Process(FuzzedDataProvider& input, Model& model, HostRecord (&records)[2]) {
  HostRecord& given = records[input.ConsumeIntegralInRange(0, 1)];
  FillRecord(input, given);
  // The engine works through the record it recorded: a host keeps it valid.
  HostRecord* recorded = model.recorded;
  if (recorded != nullptr && recorded != &given) FillRecord(input, *recorded);

  std::optional<std::int32_t> expected;
  bool reRead = false;
  if (!Acceptable(given.fields)) {
    expected = EQ_ERR_INVALID;
  } else if (model.pending) {
    model.pending = false;
    if (!model.Read()) {
      expected = EQ_ERR_SETTINGS_READ;
    } else {
      model.filtersReady = false;
      reRead = true;
    }
  }
  const bool usable =
      model.open && recorded != nullptr && (recorded == &given || Acceptable(recorded->fields));
  if (!expected && model.copy.Enabled != 0 && !usable) expected = EQ_ERR_INVALID;
  if (!expected && model.copy.Enabled == 0) expected = EQ_DISABLED;
  const bool filters = !expected;
  if (filters && !model.filtersReady) {
    // The coefficients are built from the copy, which keeps its band levels
    // within -20..+20 dB from then on.
    for (std::int32_t& band : model.copy.BandDb) band = band < -20 ? -20 : (band > 20 ? 20 : band);
    if (model.copy.ClampBands == 0) model.copy.ClampBands = 1;
    model.device.Prepare(model.copy, recorded->fields.RateIndex);
    model.filtersReady = true;
  }

  const EQ_State before = EngineInstance;
  Trace(&given == &records[0] ? "EQ_Process record 0, channels/length"
                              : "EQ_Process record 1, channels/length",
        given.fields.Channels, given.fields.InLength);
  const std::int32_t status = EQ_Process(&given.fields);
  if (status != (filters ? EQ_OK : *expected)) {
    Finding("EQ_Process status", status, filters ? EQ_OK : *expected);
  }
  if (filters) {
    CheckFiltered(model, *recorded, before, reRead);
    if (recorded != &given) CheckUntouched(given, "the given record, not the recorded one");
  } else {
    CheckUntouched(given, "a block that was not filtered");
    if (recorded != nullptr && recorded != &given) {
      CheckUntouched(*recorded, "the recorded record of a block that was not filtered");
    }
  }
}

void Open(FuzzedDataProvider& input, Model& model, HostRecord (&records)[2]) {
  HostRecord& record = records[input.ConsumeIntegralInRange(0, 1)];
  model.Clear(&record);
  model.open = true;
  const std::int32_t expected = model.Read() ? EQ_OK : EQ_ERR_INVALID;
  Trace("EQ_Init record", &record == &records[0] ? 0 : 1);
  const std::int32_t status = EQ_Init(&record.fields);
  if (status != expected) Finding("EQ_Init status", status, expected);
}

void Close(FuzzedDataProvider& input, Model& model, HostRecord (&records)[2]) {
  HostRecord& record = records[input.ConsumeIntegralInRange(0, 1)];
  model.Clear(&record);
  model.open = false;
  Trace("EQ_UnInit record", &record == &records[0] ? 0 : 1);
  const std::int32_t status = EQ_UnInit(&record.fields);
  if (status != EQ_OK) Finding("EQ_UnInit status", status, EQ_OK);
}

void Store(FuzzedDataProvider& input, Model& model) {
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    fuzz_support::RemoveValue();
    model.value.reset();
    Trace("value removed", 0);
    return;
  }
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, sizeof(EQ_Settings) + 4);
  model.value = input.ConsumeBytes<std::uint8_t>(length);
  fuzz_support::StoreValue(model.value->data(), model.value->size());
  Trace("value stored, bytes", static_cast<long>(model.value->size()));
}

void Raise(FuzzedDataProvider& input, Model& model) {
  const auto word = input.ConsumeIntegral<std::uint32_t>();
  fuzz_support::RaiseSignal(word != 0 ? word : 1);
  Trace("raised", word);
  model.pending = true;
}

void PlaySession(const std::uint8_t* data, std::size_t size, FilterPath path) {
  static HostRecord records[2];
  fuzz_support::UseTemporaryStore();
  // Closed, on an empty store, with the arithmetic the input asks for.
  FuzzedDataProvider input(data, size);
  SelectEngineArithmetic(input.ConsumeBool() ? EQ_ARITHMETIC_CLEAN : EQ_ARITHMETIC_DEVICE);
  SelectFilterPath(path);
  EQ_StreamParams scratch{};
  EQ_UnInit(&scratch);
  fuzz_support::EmptyStore();
  const int descriptors = fuzz_support::OpenDescriptors();

  Model model;
  for (int call = 0; call < kMaxCalls && input.remaining_bytes() > 0; ++call) {
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:
        Open(input, model, records);
        break;
      case 1:
        Close(input, model, records);
        break;
      case 2:
        Store(input, model);
        break;
      case 3:
        Raise(input, model);
        break;
      default:
        Process(input, model, records);
        break;
    }
  }
  EQ_UnInit(&scratch);
  const int open = fuzz_support::OpenDescriptors();
  if (open != descriptors) Finding("open descriptors after a session", open, descriptors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const FilterPath path : kFilterPaths) {
    if (FilterPathAvailable(path)) PlaySession(data, size, path);
  }
  return 0;
}
