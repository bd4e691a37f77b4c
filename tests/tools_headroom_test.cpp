// The preamp that --auto-preamp chooses, against the response computation
// itself (the plot's: the engine's tables, the output stage's halving), and
// eqctl set and import storing it and saying what they chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "headroom.h"
#include "levels.h"
#include "programs.h"
#include "rate_sets.h"
#include "response.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;

EQ_Settings WithBands(std::vector<std::int32_t> bands, std::int32_t preamp = 0) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = preamp;
  std::copy(bands.begin(), bands.end(), settings.BandDb);
  return settings;
}

// The response's peak found without the grid that the choice uses: 2000
// points an octave from 20 Hz to just below half the rate, past the set's
// upper limit, and every centre.
double DensePeakDb(EQ_Settings settings, std::int32_t preamp, std::int32_t rateIndex) {
  settings.PreampDb = preamp;
  const eq_response::EngineResponse response(settings, rateIndex);
  const eq_tools::RateSet& set = eq_tools::kRateSets[rateIndex];
  double peak = -INFINITY;
  for (double hz = 20; hz < 0.4999 * set.RateHz; hz *= std::pow(2.0, 1.0 / 2000)) {
    peak = std::max(peak, response.GainDb(hz / set.RateHz));
  }
  for (const std::int32_t centre : set.CentresHz) {
    peak = std::max(peak, response.GainDb(static_cast<double>(centre) / set.RateHz));
  }
  return peak;
}

// The grid misses no peak by more than this; a peak that the choice judges
// at or below 0 dB lies at most this far above it anywhere.
constexpr double kGridToleranceDb = 0.001;

TEST(AutoPreamp, IsTheLargestWholeLevelThatKeepsTheRealResponseAtOrBelowTheInput) {
  const std::vector<std::vector<std::int32_t>> bandSets = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {8, 6, 3, 1, 0, 0, 0, 0, 0, 0},
      {-8, -6, -3, -1, 0, 0, 0, 0, 0, 0},
      {5, 3, -1, -3, -1, 2, 4, 4, 3, 3},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 12},  // a peak above the 22050 Hz set's upper limit
      {0, 0, 0, 0, 0, 0, 0, 9, 9, 9},   // overlapping bands add up
      {-16, -16, -16, -16, -16, -16, -16, -16, -16, -16},
      {3, -7, 11, -2, 0, 6, -16, 16, 1, -4},
  };
  for (const std::int32_t rateIndex : {1, 2}) {
    for (const auto& bands : bandSets) {
      SCOPED_TRACE(::testing::Message() << "rate index " << rateIndex << ", band 0 " << bands[0]
                                        << ", band 9 " << bands[9]);
      // Whatever the record's own preamp.
      const EQ_Settings settings = WithBands(bands, 11);
      const eq_response::PreampChoice choice = eq_response::ChooseAutoPreamp(settings, rateIndex);
      ASSERT_TRUE(choice.Fits);
      EXPECT_LE(DensePeakDb(settings, choice.PreampDb, rateIndex), kGridToleranceDb);
      if (choice.PreampDb < 16) {
        EXPECT_GT(DensePeakDb(settings, choice.PreampDb + 1, rateIndex), 0.0);
      }
      EQ_Settings chosen = settings;
      chosen.PreampDb = choice.PreampDb;
      const eq_response::ResponsePeak peak = eq_response::PeakOfResponse(chosen, rateIndex);
      EXPECT_EQ(choice.Peak.GainDb, peak.GainDb);
      EXPECT_EQ(choice.Peak.Hz, peak.Hz);
      EXPECT_NEAR(peak.GainDb, DensePeakDb(settings, choice.PreampDb, rateIndex), kGridToleranceDb);
    }
  }
  // The halving: flat bands want +6 dB, as the flat preset has.
  EXPECT_EQ(eq_response::ChooseAutoPreamp(WithBands({}), 1).PreampDb, 6);
}

TEST(AutoPreamp, SaysWhenEvenTheLowestPreampLeavesTheResponseAboveTheInput) {
  const EQ_Settings loud = WithBands({16, 16, 16, 16, 16, 16, 16, 16, 16, 16});
  const eq_response::PreampChoice choice = eq_response::ChooseAutoPreamp(loud, 1);
  EXPECT_FALSE(choice.Fits);
  EXPECT_EQ(choice.PreampDb, -16);
  EXPECT_GT(choice.Peak.GainDb, 0.0);
  EXPECT_NEAR(choice.Peak.GainDb, DensePeakDb(loud, -16, 1), kGridToleranceDb);
}

class EqctlAutoPreamp : public testing::Test {
 protected:
  ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    return RunProgram(arguments);
  }
  EQ_Settings Stored() const {
    EQ_Settings settings{};
    const std::vector<std::uint8_t> bytes = ReadFile(store_.ValuePath());
    EXPECT_EQ(bytes.size(), sizeof settings);
    std::memcpy(&settings, bytes.data(), std::min(bytes.size(), sizeof settings));
    return settings;
  }
  void Store(const EQ_Settings& settings) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  TempStore store_;
};

TEST_F(EqctlAutoPreamp, SetStoresTheChoiceForTheBandsAfterItsOtherChangesAndSaysIt) {
  // The top three bands boosted: they overlap in the 44100 Hz set (12, 14 and
  // 16 kHz) and add up, far less in the 22050 Hz set's (4, 8 and 11 kHz).
  const std::vector<std::int32_t> bands = {2, 0, 0, 0, 0, 0, 0, 9, 9, 9};
  const struct {
    std::vector<std::string> Extra;
    std::int32_t RateIndex;
  } cases[] = {{{}, 1}, {{"--rate-index", "2"}, 2}};
  std::int32_t chosen[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].RateIndex);
    Store(WithBands({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14));
    std::vector<std::string> arguments = {"set",    "--bands", "2,0,0,0,0,0,0,9,9,0",
                                          "--band", "9=9",     "--auto-preamp"};
    arguments.insert(arguments.end(), cases[i].Extra.begin(), cases[i].Extra.end());
    const ProgramResult result = Run(arguments);
    ASSERT_EQ(result.Status, 0) << result.Err;
    const eq_response::PreampChoice choice =
        eq_response::ChooseAutoPreamp(WithBands(bands), cases[i].RateIndex);
    EXPECT_EQ(Stored().PreampDb, choice.PreampDb);
    EXPECT_EQ(Stored().BandDb[9], 9);
    chosen[i] = choice.PreampDb;
    const std::string rate = std::to_string(eq_tools::kRateSets[cases[i].RateIndex].RateHz);
    EXPECT_NE(
        result.Out.find("--auto-preamp: preamp " + eq_tools::FormatLevel(choice.PreampDb) +
                        " dB, the largest that keeps the response with the " + rate + " Hz set"),
        std::string::npos)
        << result.Out;
  }
  EXPECT_LT(chosen[0], chosen[1]);

  // Even -16 dB cannot keep these at the input's level: stored, and said.
  const ProgramResult loud =
      Run({"set", "--bands", "16,16,16,16,16,16,16,16,16,16", "--auto-preamp"});
  EXPECT_EQ(loud.Status, 0);
  EXPECT_EQ(Stored().PreampDb, -16);
  EXPECT_NE(loud.Err.find("note: --auto-preamp: preamp -16 dB, the lowest, and still the "
                          "response with the 44100 Hz set (rate index 1) rises to +"),
            std::string::npos)
      << loud.Err;

  // Refused before anything is touched: a preamp of its own beside it, and a
  // rate index with nothing to choose.
  const std::vector<std::uint8_t> before = ReadFile(store_.ValuePath());
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"set", "--auto-preamp", "--preamp", "3"},
        {"set", "--band", "1=3", "--rate-index", "2"}}) {
    const ProgramResult result = Run(refused);
    EXPECT_EQ(result.Status, 2) << result.Err;
    EXPECT_EQ(ReadFile(store_.ValuePath()), before);
  }
}

TEST_F(EqctlAutoPreamp, ImportStoresTheFittedBandsWithTheChosenPreamp) {
  // A correction that asks for a boost: fitted, it rises above the input.
  const std::string curve = store_.Home() + "/boost.txt";
  const std::string text = "GraphicEQ: 20 9; 150 9; 400 0; 20000 0\n";
  WriteFile(curve, std::vector<std::uint8_t>(text.begin(), text.end()));
  const ProgramResult plain = Run({"import", curve, "--dry-run"});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  const ProgramResult result = Run({"import", curve, "--auto-preamp"});
  ASSERT_EQ(result.Status, 0) << result.Err;
  const EQ_Settings stored = Stored();
  const eq_response::PreampChoice choice = eq_response::ChooseAutoPreamp(stored, 1);
  EXPECT_TRUE(choice.Fits);
  EXPECT_EQ(stored.PreampDb, choice.PreampDb);
  // The fit alone would have had a larger preamp, and the same bands.
  const std::size_t fitted = plain.Out.find("--preamp ");
  ASSERT_NE(fitted, std::string::npos) << plain.Out;
  EXPECT_GT(std::stoi(plain.Out.substr(fitted + 9)), stored.PreampDb);
  const std::string bands = plain.Out.substr(plain.Out.find(" --bands "), 40);
  EXPECT_NE(result.Out.find("--preamp " + eq_tools::FormatLevel(stored.PreampDb) +
                            bands.substr(0, bands.find('\n'))),
            std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("the result lies"), std::string::npos);
  EXPECT_NE(result.Out.find("below the target"), std::string::npos);
}

}  // namespace
