// The exported calls end to end: the system's real store, and the settings
// program's writes and raises coming from another process.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "filter_bank.h"
#include "filter_tables.h"
#include "fresh_store.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "writer_process.h"

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kUntouchedLength = 0x0BAD;

// What a lone sample becomes with every band at 0 dB and the preamp at `db`,
// in the arithmetic of the engine's calls (the build's flavour): truncated
// twice, or rounded once.
std::int16_t ThroughPreamp(std::int16_t x, std::int32_t db) {
  const std::int64_t product = std::int64_t{x} * GainTableQ27[db - kMinGainDb];
  if (SelectedEngineArithmetic() == EQ_ARITHMETIC_CLEAN) {
    return static_cast<std::int16_t>((product + (std::int64_t{1} << 27)) >> 28);
  }
  return static_cast<std::int16_t>((product >> 27) >> 1);
}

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
    return Process({1000, 1000}) == EQ_OK && Output() == Samples(2, ThroughPreamp(1000, db)) &&
           stream_.OutLength == 4;
  }

  FreshStore store_;
  EQ_StreamParams stream_{nullptr, 0, 0, nullptr, 0, 0, 1, 1};
  std::deque<Samples> inputs_, outputs_;  // blocks stay where they are as more are added
};

TEST_F(Engine, OpensOnTheStoredSettingsAndFilters) {
  OpenWithPreamp(6);
  EXPECT_EQ(EngineInstance.Stream, &stream_);
  EXPECT_EQ(EngineInstance.FiltersReady, 0);
  EXPECT_NE(ChangeSignalHandle, platform::kNoEvent);
  EXPECT_TRUE(FiltersWithPreamp(6));
  EXPECT_EQ(EngineInstance.FiltersReady, 1);
}

TEST_F(Engine, RejectedRecordsChangeNothingAndLeaveThePendingSignal) {
  OpenWithPreamp(0);
  StoreSettingsFromOtherProcess(FlatSettings(6));
  RaiseSignalFromOtherProcess();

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
  for (const Case& c : cases) {
    Fill(stream_, {1000, 1000});
    c.spoil(stream_);
    EXPECT_EQ(EQ_Process(&stream_), EQ_ERR_INVALID) << c.what;
    EXPECT_TRUE(OutputUntouched()) << c.what;
    EXPECT_EQ(EngineInstance.FiltersReady, 0) << c.what;
  }
  EXPECT_EQ(EQ_Process(nullptr), EQ_ERR_INVALID);
  stream_.RateIndex = 1;
  EXPECT_TRUE(FiltersWithPreamp(6));  // the signal was still pending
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

TEST_F(Engine, NewRateIndexWaitsForTheNextReRead) {
  EQ_Settings settings = FlatSettings();
  settings.BandDb[4] = 6;
  StoreSettingsFromOtherProcess(settings);
  stream_.RateIndex = 0;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  ASSERT_EQ(Process(Samples(4, 0)), EQ_OK);
  stream_.RateIndex = 4;
  ASSERT_EQ(Process(Samples(4, 0)), EQ_OK);
  EXPECT_EQ(EngineInstance.Bands[4].Alpha, BandCoefficientSets[0][4].Alpha);
  RaiseSignalFromOtherProcess();
  ASSERT_EQ(Process(Samples(4, 0)), EQ_OK);
  EXPECT_EQ(EngineInstance.Bands[4].Alpha, BandCoefficientSets[4][4].Alpha);
}

TEST_F(Engine, SettingsChangeContinuesFromTheFilterHistories) {
  EQ_Settings before = FlatSettings();
  before.BandDb[2] = 9;
  EQ_Settings after = FlatSettings(-2);
  after.BandDb[2] = -6;
  after.BandDb[7] = 4;
  StoreSettingsFromOtherProcess(before);
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  ASSERT_EQ(Process({8000, -8000, 8000, 3000}), EQ_OK);

  // What the block after the change must be: the same histories, new coefficients.
  EQ_State expected = EngineInstance;
  expected.Settings = after;
  expected.FiltersReady = 0;
  EQ_StreamParams record = stream_;
  Fill(record, {0, 0, 0, 0});
  expected.Stream = &record;
  ASSERT_EQ(PrepareFilters(expected, expected.Settings), EQ_OK);
  ASSERT_EQ(RunFilters(expected), EQ_OK);
  const Samples continued = Output();
  ASSERT_NE(continued, Samples(4, 0));  // the history carries a ringing tail

  StoreSettingsFromOtherProcess(after);
  RaiseSignalFromOtherProcess();
  ASSERT_EQ(Process({0, 0, 0, 0}), EQ_OK);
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

TEST_F(Engine, OpeningTwiceStartsAfreshOnTheSameHandle) {
  OpenWithPreamp(0);
  EQ_Settings ringing = FlatSettings();
  ringing.BandDb[0] = 12;
  StoreSettingsFromOtherProcess(ringing);
  RaiseSignalFromOtherProcess();
  ASSERT_EQ(Process({20000, 0, 0, 0}), EQ_OK);
  const platform::EventHandle held = ChangeSignalHandle;

  RaiseSignalFromOtherProcess();  // pending across the second open
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_EQ(ChangeSignalHandle, held);
  const EQ_State cleared = [] {
    EQ_State state{};
    return state;
  }();
  EXPECT_EQ(std::memcmp(EngineInstance.InHistory, cleared.InHistory, sizeof cleared.InHistory), 0);
  EXPECT_EQ(std::memcmp(EngineInstance.OutHistory, cleared.OutHistory, sizeof cleared.OutHistory),
            0);
  EXPECT_EQ(EngineInstance.Settings.BandDb[0], 12);

  StoreSettingsFromOtherProcess(FlatSettings(5));  // no raise: only the pending one
  EXPECT_TRUE(FiltersWithPreamp(5));
}

TEST_F(Engine, ClosingTwiceIsFineAndReleasesTheHandle) {
  OpenWithPreamp(0);
  EXPECT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_EQ(ChangeSignalHandle, platform::kNoEvent);
  EXPECT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_EQ(ChangeSignalHandle, platform::kNoEvent);
  EXPECT_EQ(EngineInstance.Stream, &stream_);
}

TEST_F(Engine, MissingSettingsFailTheOpenButLaterSettingsAreTakenUp) {
  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);
  EXPECT_EQ(EngineInstance.Stream, &stream_);
  EXPECT_NE(ChangeSignalHandle, platform::kNoEvent);
  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);
  StoreSettingsFromOtherProcess(FlatSettings(2));
  RaiseSignalFromOtherProcess();
  EXPECT_TRUE(FiltersWithPreamp(2));
}

TEST_F(Engine, UnavailableSignalFailsTheOpenBeforeTheStoreIsRead) {
  StoreSettingsFromOtherProcess(FlatSettings(2));
  store_.BlockChangeSignal();
  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);
  EXPECT_EQ(EngineInstance.Settings.Enabled, 0);
  EXPECT_EQ(Process({1000, 1000}), EQ_ERR_CHANGE_SIGNAL);
  EXPECT_TRUE(OutputUntouched());
  store_.UnblockChangeSignal();
  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);  // opened now; nothing raised yet
}

TEST_F(Engine, AfterClosingTheRecordGivenToTheCloseIsNeverUsed) {
  OpenWithPreamp(4);
  // The host may free this record after closing; here it stays valid and is watched.
  EQ_StreamParams closing = stream_;
  Fill(closing, {1000, 1000});
  const Samples& closingOutput = Output();
  ASSERT_EQ(EQ_UnInit(&closing), EQ_OK);

  EXPECT_EQ(Process({1000, 1000}), EQ_DISABLED);      // the copy was cleared
  EXPECT_NE(ChangeSignalHandle, platform::kNoEvent);  // the poll opened the signal again
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(Process({1000, 1000}), EQ_ERR_INVALID);
  EXPECT_TRUE(OutputUntouched());
  EXPECT_EQ(closingOutput, Samples(2, kUntouched));
  EXPECT_EQ(closing.OutLength, kUntouchedLength);
}

}  // namespace
