// The exported calls with an arithmetic selected for them: the selection is
// taken when EQ_Init clears the instance, and the clean arithmetic's residues
// and silence counts are cleared by EQ_Init and EQ_UnInit and carried over a
// settings change, exactly like the histories; a silence after a band was
// switched during a tone ends in exact zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <vector>

#include "engine_state.h"
#include "filter_bank.h"
#include "fresh_store.h"
#include "scoped_arithmetic.h"
#include "writer_process.h"

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

EQ_Settings OneBand(int band, std::int32_t db) {
  EQ_Settings settings = FlatSettings();
  settings.BandDb[band] = db;
  return settings;
}

Samples Ringing() {
  Samples samples(300, 0);
  samples[0] = 20000;
  samples[90] = -12000;
  return samples;
}

bool ResiduesAllZero() {
  const EQ_State cleared{};
  return std::memcmp(EngineInstance.Residues, cleared.Residues, sizeof cleared.Residues) == 0;
}

bool ZeroRunsAllZero() {
  const EQ_State cleared{};
  return std::memcmp(EngineInstance.ZeroRuns, cleared.ZeroRuns, sizeof cleared.ZeroRuns) == 0;
}

class SelectedArithmetic : public testing::Test {
 protected:
  void TearDown() override { EQ_UnInit(&stream_); }

  Samples Process(const Samples& input) {
    inputs_.push_back(input);
    outputs_.emplace_back(input.size(), 0);
    stream_.InBuffer = inputs_.back().data();
    stream_.InLength = static_cast<std::int32_t>(input.size() * 2);
    stream_.OutBuffer = outputs_.back().data();
    EXPECT_EQ(EQ_Process(&stream_), EQ_OK);
    return outputs_.back();
  }

  FreshStore store_;
  EQ_StreamParams stream_{nullptr, 0, 0, nullptr, 0, 0, 1, 0};
  std::deque<Samples> inputs_, outputs_;  // the engine keeps pointing at the last ones
  const test_support::ScopedEngineArithmetic keptArithmetic_;  // the tests select as they go
};

TEST_F(SelectedArithmetic, TakenWhenEqInitClearsTheInstance) {
  // Rate index 0, band 4 at +6 dB: an impulse of 10000 gives 5219, 416 in the
  // device arithmetic and 5220, 417 in the clean one.
  StoreSettingsFromOtherProcess(OneBand(4, 6));
  SelectEngineArithmetic(EQ_ARITHMETIC_DEVICE);
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_EQ(Process({10000, 0}), (Samples{5219, 416}));

  // Selected while open, it waits for the next EQ_Init, a rebuild of the
  // coefficients after a change signal included.
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  RaiseSignalFromOtherProcess();
  Process(Samples(4, 0));
  EXPECT_EQ(EngineInstance.FilterArithmetic, EQ_ARITHMETIC_DEVICE);

  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_EQ(Process({10000, 0}), (Samples{5220, 417}));
  ASSERT_EQ(EQ_UnInit(&stream_), EQ_OK);
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);  // the selection outlives the close
  EXPECT_EQ(Process({10000, 0}), (Samples{5220, 417}));
}

TEST_F(SelectedArithmetic, EqInitAndEqUnInitClearTheResiduesAndTheSilenceCounts) {
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  StoreSettingsFromOtherProcess(OneBand(0, 12));
  stream_.RateIndex = 1;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  const Samples first = Process(Ringing());
  ASSERT_FALSE(ResiduesAllZero());
  ASSERT_FALSE(ZeroRunsAllZero());  // the block ends in silence

  // Opened again on a ringing band: the same block gives the same output.
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_TRUE(ResiduesAllZero());
  EXPECT_TRUE(ZeroRunsAllZero());
  EXPECT_EQ(Process(Ringing()), first);

  ASSERT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_TRUE(ResiduesAllZero());
  EXPECT_TRUE(ZeroRunsAllZero());
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_EQ(Process(Ringing()), first);
}

TEST_F(SelectedArithmetic, SettingsChangeContinuesFromTheResidues) {
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  const EQ_Settings before = OneBand(1, 9);
  EQ_Settings after = OneBand(1, -5);
  after.BandDb[6] = 4;
  StoreSettingsFromOtherProcess(before);
  stream_.RateIndex = 1;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  Process(Ringing());
  ASSERT_FALSE(ResiduesAllZero());

  // What the block after the change must be: the same histories and
  // residues, new coefficients.
  EQ_State expected = EngineInstance;
  expected.Settings = after;
  expected.FiltersReady = 0;
  const Samples quiet(200, 0);
  Samples continued(quiet.size());
  EQ_StreamParams record = stream_;
  record.InBuffer = const_cast<std::int16_t*>(quiet.data());
  record.OutBuffer = continued.data();
  record.InLength = static_cast<std::int32_t>(quiet.size() * 2);
  expected.Stream = &record;
  ASSERT_EQ(PrepareFilters(expected, expected.Settings), EQ_OK);
  ASSERT_EQ(RunFilters(expected), EQ_OK);

  StoreSettingsFromOtherProcess(after);
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(Process(quiet), continued);
}

// Blocks answered EQ_DISABLED leave the counts as they are, like the
// histories: a silence interrupted by them reaches Z where it would have.
TEST_F(SelectedArithmetic, SilenceCountsCarryOverDisabledBlocks) {
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  EQ_Settings settings = OneBand(9, 12);
  StoreSettingsFromOtherProcess(settings);
  stream_.RateIndex = 5;  // Z = 2000
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  Samples noise(400);
  for (std::size_t n = 0; n < noise.size(); ++n) {
    noise[n] = static_cast<std::int16_t>(static_cast<int>((n * 7919) % 20001) - 10000);
  }
  Process(noise);
  Process(Samples(1500, 0));
  EXPECT_EQ(EngineInstance.ZeroRuns[0], 1500);

  settings.Enabled = 0;
  StoreSettingsFromOtherProcess(settings);
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(EQ_Process(&stream_), EQ_DISABLED);
  EXPECT_EQ(EngineInstance.ZeroRuns[0], 1500);
  settings.Enabled = 1;
  StoreSettingsFromOtherProcess(settings);
  RaiseSignalFromOtherProcess();
  // The state a switched band may leave: band 9's pole lies at z = -1, so
  // its section sounds at fs/2 for as long as its words are not 0.
  EngineInstance.OutHistory[0][9] = {40, -40};
  const Samples out = Process(Samples(600, 0));
  EXPECT_EQ(EngineInstance.ZeroRuns[0], 2000);
  // Sample 499 is the silence's 2000th.
  EXPECT_NE(Samples(out.begin(), out.begin() + 499), Samples(499, 0)) << "nothing was cut";
  EXPECT_EQ(Samples(out.begin() + 499, out.end()), Samples(101, 0));
}

// A band switched while a tone plays leaves its section in a state from
// which the clean quantizer can cycle for ever once the input is silent:
// without the silence rule, 12 -> 0 -> 12 left 266 non-zero samples in the
// 2.7 s after Z (5748 in a minute), 0 -> 12 left 132 (2856). Through the
// exported calls, the settings written and signalled by another process
// between blocks, as a settings program does.
TEST_F(SelectedArithmetic, SilenceAfterABandSwitchedDuringATone) {
  constexpr int kBlockFrames = 1024;
  constexpr int kToneBlocks = 282;
  constexpr int kSilenceBlocks = 141;        // about 3 s
  constexpr std::size_t kLimit = 48000 / 4;  // Z of set 0
  struct Case {
    const char* what;
    std::int32_t startDb;
    // Band 4's level from the given block on.
    struct Switch {
      int block;
      std::int32_t db;
    } switches[2];
  };
  const Case cases[] = {
      {"band 4 at +12 dB set to 0 at block 94 and back at block 188", 12, {{94, 0}, {188, 12}}},
      {"band 4 first turned on to +12 dB at block 94", 0, {{94, 12}, {94, 12}}},
  };
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSettingsFromOtherProcess(OneBand(4, c.startDb));
    stream_.RateIndex = 0;
    ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
    std::size_t toneSamples = 0, nonZeroAfterLimit = 0, silent = 0;
    for (int block = 0; block < kToneBlocks + kSilenceBlocks; ++block) {
      for (const auto& change : c.switches) {
        if (change.block != block) continue;
        StoreSettingsFromOtherProcess(OneBand(4, change.db));
        RaiseSignalFromOtherProcess();
      }
      Samples input(kBlockFrames, 0);
      if (block < kToneBlocks) {
        // 1 kHz at -20 dBFS.
        for (std::int16_t& sample : input) {
          sample = static_cast<std::int16_t>(std::lround(
              3277 * std::sin(2 * std::numbers::pi * 1000 / 48000 * double(toneSamples++))));
        }
      }
      const Samples output = Process(input);
      if (block < kToneBlocks) continue;
      for (const std::int16_t sample : output) {
        if (silent++ >= kLimit && sample != 0) ++nonZeroAfterLimit;
      }
    }
    ASSERT_NE(EngineInstance.Bands[4].GainDelta, 0) << "the last switch was not taken up";
    EXPECT_EQ(nonZeroAfterLimit, 0u);
  }
}

}  // namespace
