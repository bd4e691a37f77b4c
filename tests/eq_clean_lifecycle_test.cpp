// The exported calls with an arithmetic selected for them: the selection is
// taken when EQ_Init clears the instance, and the clean arithmetic's residues
// are cleared by EQ_Init and EQ_UnInit and carried over a settings change,
// exactly like the histories.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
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

TEST_F(SelectedArithmetic, EqInitAndEqUnInitClearTheResidues) {
  SelectEngineArithmetic(EQ_ARITHMETIC_CLEAN);
  StoreSettingsFromOtherProcess(OneBand(0, 12));
  stream_.RateIndex = 1;
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  const Samples first = Process(Ringing());
  ASSERT_FALSE(ResiduesAllZero());

  // Opened again on a ringing band: the same block gives the same output.
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  EXPECT_TRUE(ResiduesAllZero());
  EXPECT_EQ(Process(Ringing()), first);

  ASSERT_EQ(EQ_UnInit(&stream_), EQ_OK);
  EXPECT_TRUE(ResiduesAllZero());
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

}  // namespace
