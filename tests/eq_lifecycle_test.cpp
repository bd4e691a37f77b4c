// The exported calls end to end: the system's real store, and the settings
// program's writes and raises coming from another process.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine_state.h"
#include "fresh_store.h"
#include "reference_filter_bank.h"
#include "scoped_arithmetic.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "writer_process.h"

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kUntouchedLength = 0x0BAD;

// What a sample of 1000 becomes with every band at 0 dB and the preamp at
// `db`: 1000 times the gain word for `db`, shifted right by 27, then halved.
std::int16_t ThroughPreamp(std::int32_t db) {
  const struct {
    std::int32_t Db;
    std::int16_t Output;
  } figures[] = {{0, 500}, {2, 629}, {3, 706}, {4, 792}, {5, 889}, {6, 997}};
  for (const auto& figure : figures) {
    if (figure.Db == db) return figure.Output;
  }
  ADD_FAILURE() << "no figure for a preamp at " << db << " dB";
  return 0;
}

// A mono impulse followed by seven zeros, and what set 0 with band 4 at +6 dB
// makes of 10000 from cleared histories.
Samples Impulse(std::int16_t height) {
  Samples samples(8, 0);
  samples[0] = height;
  return samples;
}
const Samples kBand4ResponseSet0 = {5219, 416, 368, 318, 268, 217, 167, 119};

EQ_Settings WithBand(int band, std::int32_t db) {
  EQ_Settings settings = FlatSettings();
  settings.BandDb[band] = db;
  return settings;
}

// The lifecycle is the same in either arithmetic; its figures are the device
// arithmetic's, so the suite selects it whatever the build's flavour (the
// flavour's own output is checked through the module itself).
class Engine : public testing::Test {
 protected:
  void TearDown() override { EQ_UnInit(&stream_); }

  // Points the record at a block of `input` and a fresh output buffer.
  void Fill(EQ_StreamParams& record, const Samples& input, std::int32_t channels = 1) {
    inputs_.push_back(input);
    outputs_.emplace_back(input.size(), kUntouched);
    record.InBuffer = inputs_.back().data();
    record.InLength = static_cast<std::int32_t>(input.size() * 2);
    record.OutBuffer = outputs_.back().data();
    record.OutLength = kUntouchedLength;
    record.Channels = channels;
  }

  std::int32_t Process(const Samples& input, std::int32_t channels = 1) {
    Fill(stream_, input, channels);
    return EQ_Process(&stream_);
  }

  const Samples& Output() const { return outputs_.back(); }
  bool OutputUntouched() const {
    return Output() == Samples(Output().size(), kUntouched) &&
           stream_.OutLength == kUntouchedLength;
  }

  // Opens the engine on stored settings with the given preamp.
  void OpenWithPreamp(std::int32_t db) {
    StoreSettingsFromOtherProcess(FlatSettings(db));
    ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  }

  // True when a block is filtered with the given preamp.
  bool FiltersWithPreamp(std::int32_t db) {
    return Process({1000, 1000}) == EQ_OK && Output() == Samples(2, ThroughPreamp(db)) &&
           stream_.OutLength == 4;
  }

  // On the file store a raise is kept while nobody holds the event, so no
  // output shows whether a handle is held: the handle itself is read.
  static bool SignalHeld() { return ChangeSignalHandle != platform::kNoEvent; }

  FreshStore store_;
  EQ_StreamParams stream_{nullptr, 0, 0, nullptr, 0, 0, 1, 1};
  const test_support::ScopedEngineArithmetic deviceArithmetic_{EQ_ARITHMETIC_DEVICE};
  std::deque<Samples> inputs_, outputs_;  // blocks stay where they are as more are added
};

TEST_F(Engine, OpensOnTheStoredSettingsAndFilters) {
  OpenWithPreamp(6);
  EXPECT_TRUE(SignalHeld());
  EXPECT_TRUE(FiltersWithPreamp(6));
}

TEST_F(Engine, RejectedRecordsChangeNothingAndLeaveThePendingSignal) {
  StoreSettingsFromOtherProcess(WithBand(4, 6));
  stream_.RateIndex = 0;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);

  struct Case {
    const char* what;
    void (*spoil)(EQ_StreamParams&);
  };
  const Case cases[] = {
      {"Channels 9", [](EQ_StreamParams& r) { r.Channels = 9; }},
      {"Channels -1", [](EQ_StreamParams& r) { r.Channels = -1; }},
      {"Channels 0", [](EQ_StreamParams& r) { r.Channels = 0; }},
      {"RateIndex -1", [](EQ_StreamParams& r) { r.RateIndex = -1; }},
      {"RateIndex 6", [](EQ_StreamParams& r) { r.RateIndex = 6; }},
      {"InLength -2", [](EQ_StreamParams& r) { r.InLength = -2; }},
      {"null InBuffer", [](EQ_StreamParams& r) { r.InBuffer = nullptr; }},
      {"null OutBuffer", [](EQ_StreamParams& r) { r.OutBuffer = nullptr; }},
  };
  // Each with RateIndex 4 wherever that is not the fault.
  const auto rejectAll = [&] {
    for (const Case& c : cases) {
      Fill(stream_, Impulse(10000));
      stream_.RateIndex = 4;
      c.spoil(stream_);
      EXPECT_EQ(EQ_Process(&stream_), EQ_ERR_INVALID) << c.what;
      EXPECT_TRUE(OutputUntouched()) << c.what;
    }
    EXPECT_EQ(EQ_Process(nullptr), EQ_ERR_INVALID);
  };

  // Nothing was built from set 4 and no history moved: the first accepted
  // block is set 0's impulse response from cleared histories.
  rejectAll();
  stream_.RateIndex = 0;
  EXPECT_EQ(Process(Impulse(10000)), EQ_OK);
  EXPECT_EQ(Output(), kBand4ResponseSet0);

  // Nor was the signal polled: the next accepted block reads the value
  // stored after the rejected calls, with no raise of its own.
  StoreSettingsFromOtherProcess(FlatSettings(6));
  RaiseSignalFromOtherProcess();
  rejectAll();
  StoreSettingsFromOtherProcess(FlatSettings(3));
  stream_.RateIndex = 1;
  EXPECT_TRUE(FiltersWithPreamp(3));
}

TEST_F(Engine, BoundaryRecordsAreAccepted) {
  OpenWithPreamp(0);
  for (const std::int32_t rate : {0, 5}) {
    stream_.RateIndex = rate;
    EXPECT_EQ(Process(Samples(16, 100), 8), EQ_OK);
    EXPECT_EQ(Output(), Samples(16, 50));
  }
  Fill(stream_, {100});
  stream_.InLength = 0;
  EXPECT_EQ(EQ_Process(&stream_), EQ_OK);
  EXPECT_EQ(stream_.OutLength, 0);
  EXPECT_EQ(Output(), Samples{kUntouched});
}

TEST_F(Engine, SwitchedOffLeavesTheOutputAloneAndStillSeesChanges) {
  EQ_Settings off = FlatSettings(6);
  off.Enabled = 0;
  StoreSettingsFromOtherProcess(off);
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  for (int block = 0; block < 2; ++block) {
    EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);
    EXPECT_TRUE(OutputUntouched());
  }
  StoreSettingsFromOtherProcess(FlatSettings(6));
  RaiseSignalFromOtherProcess();
  EXPECT_TRUE(FiltersWithPreamp(6));
}

TEST_F(Engine, SeveralRaisesBetweenBlocksCauseOneReRead) {
  OpenWithPreamp(0);
  StoreSettingsFromOtherProcess(FlatSettings(3));
  RaiseSignalFromOtherProcess(3);
  EXPECT_TRUE(FiltersWithPreamp(3));
  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  EXPECT_TRUE(FiltersWithPreamp(3));  // no second read was pending
}

TEST_F(Engine, FailedReReadKeepsThePreviousSettingsInUse) {
  OpenWithPreamp(6);
  EXPECT_TRUE(FiltersWithPreamp(6));
  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(Process({1000, 1000}), EQ_ERR_SETTINGS_READ);
  EXPECT_TRUE(OutputUntouched());
  EXPECT_TRUE(FiltersWithPreamp(6));
}

// A rebuild from an unchanged copy gives the same gains, so only a new
// RateIndex shows whether a failed re-read marked the coefficients stale:
// set 0 must stay in use, not set 4.
TEST_F(Engine, FailedReReadLeavesTheBuiltCoefficientsUnmarked) {
  const struct {
    const char* what;
    void (*spoil)();
  } failures[] = {
      {"value deleted", [] { ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0); }},
      {"value of 60 bytes", [] { StoreValueFromOtherProcess(std::vector<std::uint8_t>(60, 1)); }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    StoreSettingsFromOtherProcess(WithBand(4, 6));
    stream_.RateIndex = 0;
    ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
    ASSERT_EQ(Process(Samples(4, 0)), EQ_OK);  // builds set 0; silence leaves the histories clear
    stream_.RateIndex = 4;
    failure.spoil();
    RaiseSignalFromOtherProcess();
    EXPECT_EQ(Process(Impulse(10000)), EQ_ERR_SETTINGS_READ);
    EXPECT_TRUE(OutputUntouched());
    EXPECT_EQ(Process(Impulse(10000)), EQ_OK);
    EXPECT_EQ(Output(), kBand4ResponseSet0);
  }
}

TEST_F(Engine, NewRateIndexWaitsForTheNextReRead) {
  StoreSettingsFromOtherProcess(WithBand(4, 6));
  stream_.RateIndex = 0;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  ASSERT_EQ(Process(Samples(4, 0)), EQ_OK);  // builds set 0; silence leaves the histories clear
  stream_.RateIndex = 4;
  ASSERT_EQ(Process(Impulse(10000)), EQ_OK);
  EXPECT_EQ(Output(), kBand4ResponseSet0);

  // Rebuilt after a re-read, from set 4: band 9 at +12 dB gives that set's
  // impulse response (band 4, now at 0 dB, is skipped; the last inputs were 0).
  StoreSettingsFromOtherProcess(WithBand(9, 12));
  RaiseSignalFromOtherProcess();
  ASSERT_EQ(Process(Impulse(-20000)), EQ_OK);
  EXPECT_EQ(Output(), (Samples{-19878, 13209, -4457, 1503, -509, 172, -60, 20}));
}

TEST_F(Engine, SettingsChangeContinuesFromTheFilterHistories) {
  EQ_Settings before = FlatSettings();
  before.BandDb[2] = 9;
  EQ_Settings after = FlatSettings(-2);
  after.BandDb[2] = -6;
  after.BandDb[7] = 4;
  StoreSettingsFromOtherProcess(before);
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  ReferenceFilterBank model;
  model.Prepare(before, stream_.RateIndex);
  const Samples first = {8000, -8000, 8000, 3000};
  ASSERT_EQ(Process(first), EQ_OK);
  ASSERT_EQ(Output(), model.Run(first, 1));

  // What the block after the change must be: the same histories, new coefficients.
  const Samples silence(4, 0);
  ReferenceFilterBank unchanged = model;
  model.Prepare(after, stream_.RateIndex);
  const Samples continued = model.Run(silence, 1);
  ASSERT_NE(continued, silence);  // the histories carry a ringing tail
  ASSERT_NE(continued, unchanged.Run(silence, 1));

  StoreSettingsFromOtherProcess(after);
  RaiseSignalFromOtherProcess();
  ASSERT_EQ(Process(silence), EQ_OK);
  EXPECT_EQ(Output(), continued);
}

TEST_F(Engine, AnotherRecordIsCheckedButTheRecordedOneIsFiltered) {
  OpenWithPreamp(0);
  EQ_StreamParams other = stream_;
  Fill(other, {400, 400}, 2);
  const Samples& otherOutput = Output();
  Fill(stream_, {1000, 1000});
  EXPECT_EQ(EQ_Process(&other), EQ_OK);
  EXPECT_EQ(Output(), Samples(2, 500));
  EXPECT_EQ(stream_.OutLength, 4);
  EXPECT_EQ(other.OutLength, kUntouchedLength);
  EXPECT_EQ(otherOutput, Samples(2, kUntouched));

  // The recorded record must pass the same checks before it is used.
  for (const std::int32_t channels : {9, 0, -1}) {
    Fill(stream_, {1000, 1000});
    stream_.Channels = channels;
    EXPECT_EQ(EQ_Process(&other), EQ_ERR_INVALID) << channels;
    EXPECT_TRUE(OutputUntouched()) << channels;
  }
  Fill(stream_, {1000, 1000});
  stream_.RateIndex = 6;
  EXPECT_EQ(EQ_Process(&other), EQ_ERR_INVALID);

  other.Channels = 9;  // and the given one is checked too
  stream_.RateIndex = 1;
  EXPECT_EQ(EQ_Process(&other), EQ_ERR_INVALID);
}

TEST_F(Engine, OpeningAgainStartsAfreshOnTheSameHandle) {
  StoreSettingsFromOtherProcess(WithBand(4, 6));
  stream_.RateIndex = 0;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  ASSERT_EQ(Process({10000, 0, 0, 0}), EQ_OK);
  StoreSettingsFromOtherProcess(FlatSettings(5));
  RaiseSignalFromOtherProcess();
  ASSERT_TRUE(FiltersWithPreamp(5));  // band 4 at 0 dB keeps its ringing history
  const platform::EventHandle held = ChangeSignalHandle;

  // Opened again with no raise: the value is read again and every history is
  // clear, so the impulse response is that from cleared histories.
  StoreSettingsFromOtherProcess(WithBand(4, 6));
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_EQ(ChangeSignalHandle, held);  // a second handle would only leak: no output shows it
  ASSERT_EQ(Process(Impulse(10000)), EQ_OK);
  EXPECT_EQ(Output(), kBand4ResponseSet0);

  RaiseSignalFromOtherProcess();  // pending across the next open
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  StoreSettingsFromOtherProcess(FlatSettings(5));  // no raise: only the pending one
  EXPECT_TRUE(FiltersWithPreamp(5));
}

TEST_F(Engine, ClosingTwiceIsFineAndReleasesTheHandle) {
  OpenWithPreamp(0);
  // Once closed, nothing uses the handle or the record address again, so only
  // the fields show what the closes did.
  EXPECT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_FALSE(SignalHeld());
  EXPECT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_FALSE(SignalHeld());
  EXPECT_EQ(EngineInstance.Stream, &stream_);
}

TEST_F(Engine, MissingSettingsFailTheOpenButLaterSettingsAreTakenUp) {
  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);
  EXPECT_TRUE(SignalHeld());
  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);
  StoreSettingsFromOtherProcess(FlatSettings(2));
  RaiseSignalFromOtherProcess();
  EXPECT_TRUE(FiltersWithPreamp(2));  // through the record that the failed open recorded
}

TEST_F(Engine, UnavailableSignalFailsTheOpenBeforeTheStoreIsRead) {
  StoreSettingsFromOtherProcess(FlatSettings(2));
  store_.BlockChangeSignal();
  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);
  EXPECT_EQ(Process({1000, 1000}), EQ_ERR_CHANGE_SIGNAL);
  EXPECT_TRUE(OutputUntouched());
  store_.UnblockChangeSignal();
  // Opened now, nothing raised yet: the stored settings, which switch it on,
  // were never read.
  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);
}

TEST_F(Engine, AfterClosingTheRecordGivenToTheCloseIsNeverUsed) {
  OpenWithPreamp(4);
  // The host may free this record after closing; here it stays valid and is watched.
  EQ_StreamParams closing = stream_;
  Fill(closing, {1000, 1000});
  const Samples& closingOutput = Output();
  ASSERT_EQ(EQ_UnInit(&closing), EQ_OK);

  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);  // the copy was cleared
  EXPECT_TRUE(SignalHeld());                      // the poll opened the signal again
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(Process({1000, 1000}), EQ_ERR_INVALID);
  EXPECT_TRUE(OutputUntouched());
  EXPECT_EQ(closingOutput, Samples(2, kUntouched));
  EXPECT_EQ(closing.OutLength, kUntouchedLength);
}

}  // namespace
