// The filter bank's clean arithmetic on instances of its own: samples worked
// out by hand from its definition for each class of band, its residues kept
// like the histories, and a comparison with the filter computed in double
// precision over settings from single bands to whole presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "exact_filter_bank.h"
#include "filter_bank.h"
#include "filter_bank_clean.h"
#include "filter_bank_instance.h"
#include "filter_tables.h"
#include "settings_fixtures.h"

namespace {

using Samples = std::vector<std::int16_t>;
using test_support::ExactFilterBank;
using test_support::FlatSettings;

// In the clean arithmetic unless told otherwise.
struct Bank : test_support::FilterBankInstance {
  Bank(const EQ_Settings& settings, std::int32_t rateIndex,
       EQ_Arithmetic arithmetic = EQ_ARITHMETIC_CLEAN)
      : FilterBankInstance(settings, rateIndex, arithmetic) {}
};

EQ_Settings OneBand(int band, std::int32_t db, std::int32_t preampDb = 0) {
  EQ_Settings settings = FlatSettings(preampDb);
  settings.BandDb[band] = db;
  return settings;
}

Samples Impulse(std::int16_t value, std::size_t length) {
  Samples samples(length, 0);
  samples[0] = value;
  return samples;
}

TEST(CleanArithmetic, BandClassFollowsTheGammaWord) {
  struct Case {
    std::int32_t gamma;
    EQ_SectionClass expected;
  };
  const Case cases[] = {
      {267683837, EQ_SECTION_NEAR_ONE},  // the lowest band of set 0
      {201326592, EQ_SECTION_NEAR_ONE},  // 1.5 exactly
      {201326591, EQ_SECTION_POSITIVE_GAMMA},
      {1, EQ_SECTION_POSITIVE_GAMMA},
      {0, EQ_SECTION_NONPOSITIVE_GAMMA},  // a centre at fs/4
      {-1, EQ_SECTION_NONPOSITIVE_GAMMA},
      {-179490307, EQ_SECTION_NONPOSITIVE_GAMMA},  // a centre at fs/2
  };
  for (const Case& c : cases) EXPECT_EQ(CleanSectionClass(c.gamma), c.expected) << c.gamma;

  // The build records them for every band, whatever its level.
  Bank bank(FlatSettings(), 1);
  bank.Run(Samples(2, 0));
  for (int b = 0; b < EQ_BAND_COUNT; ++b) {
    EXPECT_EQ(bank.state.BandClasses[b], CleanSectionClass(BandCoefficientSets[1][b].Gamma)) << b;
  }
  EXPECT_EQ(bank.state.BandClasses[0], EQ_SECTION_NEAR_ONE);
  EXPECT_EQ(bank.state.BandClasses[6], EQ_SECTION_POSITIVE_GAMMA);
  EXPECT_EQ(bank.state.BandClasses[9], EQ_SECTION_NONPOSITIVE_GAMMA);
}

TEST(CleanArithmetic, OutputStageRoundsOnceToNearest) {
  // (x * PreampGain + 2^27) >> 28: halves round upward, where the device's
  // two truncations give -2, -1, 0, 1 and 16383 for -3, -1, 1, 3 and 32767.
  Bank flat(FlatSettings(), 0);
  EXPECT_EQ(flat.Run({-32768, -3, -1, 0, 1, 3, 32767}), (Samples{-16384, -1, 0, 0, 1, 2, 16384}));
  // 5000 * 846856612 + 2^27 = 15774.4 * 2^28; the device gives 15773 and 31547.
  Bank loud(FlatSettings(16), 0);
  EXPECT_EQ(loud.Run({5000, 10000, -10000, 32767, -32768}),
            (Samples{15774, 31548, -31548, 32767, -32768}));
}

// Impulse responses worked out by hand from the definition, one band at a
// time, with the section's history and residues after the last sample.
TEST(CleanArithmetic, ImpulseResponsesOfEachClassMatchTheHandWorkedSamples) {
  struct Case {
    const char* what;
    std::int32_t rateIndex, band, db;
    std::int16_t impulse;
    Samples expected;
    EQ_OutputHistory history;
    EQ_Residues residues;
  };
  const Case cases[] = {
      // Class N. Sample 0: A = 10000 * 5932826 = 442 * 2^27 + 4024224, so
      // y = 442 and E1 = 4024224; the weight (133581847 * 442 + 2^26) >> 27 = 440;
      // the output (10440 * 2^27 + 2^27) >> 28 = 5220. Sample 1: d = 0, A =
      // 442 * 254374941 + 2 * 4024224 = 837 * 2^27 + 101534034, weight 833,
      // output 417 (the device gives 5219, 416 from the same words).
      {"class N, rate index 0, band 4 at +6 dB",
       0,
       4,
       6,
       10000,
       {5220, 417, 369, 321, 270, 221, 171, 124},
       {248, 344},
       {79935829, 45785148}},
      {"class N, rate index 1, band 0 at +6 dB",
       1,
       0,
       6,
       10000,
       {5015, 30, 30, 30, 29, 29, 29, 29},
       {57, 58},
       {114535108, 30926968}},
      // Class P: E1 alone goes back, E2 stays 0. Sample 0: A = -20000 * 30407697
      // = -4532 * 2^27 + 72318656, y = -4532, weight (400112671 * -4532 + 2^26)
      // >> 27 = -13510, output ((-33510) * 2^27 + 2^27) >> 28 = -16755.
      {"class P, rate index 1, band 6 at +12 dB",
       1,
       6,
       12,
       -20000,
       {-16755, -6858, 3487, 7290, 5494, 1591, -1389, -2280},
       {-1530, -932},
       {87034326, 0}},
      // Class M with Gamma < 0: rounded, the residue fed back negated. The
      // device gives -19878, 13209, -4457, 1503, -509, 172, -60, 20.
      {"class M, rate index 4, band 9 at +12 dB",
       4,
       9,
       12,
       -20000,
       {-19878, 13209, -4455, 1503, -507, 172, -58, 20},
       {13, -39},
       {20800117, 0}},
      // Class M with Gamma = 0: rounded, no residue fed back; every other
      // sample of the centre-at-fs/4 response is exactly 0.
      {"class M, rate index 0, band 7 at +6 dB",
       0,
       7,
       6,
       10000,
       {6649, 0, -2205, 0, 744, 0, -251, 0},
       {0, -504},
       {0, 0}},
      {"class M, rate index 1, band 9 at -6 dB",
       1,
       9,
       -6,
       10000,
       {4055, 764, 556, -634, 379, -152, 32, 11},
       {-45, -127},
       {-18275560, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bank bank(OneBand(c.band, c.db), c.rateIndex);
    EXPECT_EQ(bank.Run(Impulse(c.impulse, c.expected.size())), c.expected);
    const EQ_OutputHistory& history = bank.state.OutHistory[0][c.band];
    const EQ_Residues& residues = bank.state.Residues[0][c.band];
    EXPECT_EQ(history.Y1, c.history.Y1);
    EXPECT_EQ(history.Y2, c.history.Y2);
    EXPECT_EQ(residues.E1, c.residues.E1);
    EXPECT_EQ(residues.E2, c.residues.E2);
  }
}

TEST(CleanArithmetic, BandsOfEveryClassTogetherOnTwoChannels) {
  // Rate index 1: band 0 (class N) at +6 dB, band 6 (P) at +12 dB, band 9 (M)
  // at -6 dB, preamp -3 dB; worked out by hand like the single bands, with a
  // history and residues per channel slot.
  EQ_Settings settings = FlatSettings(-3);
  settings.BandDb[0] = 6;
  settings.BandDb[6] = 12;
  settings.BandDb[9] = -6;
  Bank bank(settings, 1);
  const Samples input = {12000, -9000, 0, 3000, 0, 0, -5000, 0, 0, 0, 0, 0};
  EXPECT_EQ(bank.Run(input, 2),
            (Samples{6325, -4745, 3587, -1110, -983, 1633, -6246, 2462, -3482, 587, -371, 87}));
  struct Expected {
    int slot, band;
    EQ_OutputHistory history;
    EQ_Residues residues;
  };
  const Expected expected[] = {
      {0, 0, {40, 40}, {62357018, 97371818}}, {0, 6, {-56, -3362}, {56287068, 0}},
      {0, 9, {1848, -289}, {36585140, 0}},    {1, 0, {-36, -36}, {131506028, 100625700}},
      {1, 6, {-73, 925}, {134111780, 0}},     {1, 9, {-1005, 2129}, {-8918980, 0}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(testing::Message() << "slot " << e.slot << " band " << e.band);
    EXPECT_EQ(bank.state.OutHistory[e.slot][e.band].Y1, e.history.Y1);
    EXPECT_EQ(bank.state.OutHistory[e.slot][e.band].Y2, e.history.Y2);
    EXPECT_EQ(bank.state.Residues[e.slot][e.band].E1, e.residues.E1);
    EXPECT_EQ(bank.state.Residues[e.slot][e.band].E2, e.residues.E2);
  }
}

TEST(CleanArithmetic, TheArithmeticIsTakenWhenTheCoefficientsAreBuilt) {
  const EQ_Settings settings = OneBand(4, 6);
  Bank bank(settings, 0, EQ_ARITHMETIC_DEVICE);
  EXPECT_EQ(bank.Run(Impulse(10000, 2)), (Samples{5219, 416}));
  // Chosen anew, the clean arithmetic waits for the next build.
  Bank device = bank;
  device.state.Stream = &device.stream;
  bank.state.Arithmetic = EQ_ARITHMETIC_CLEAN;
  const Samples quiet(64, 0);
  EXPECT_EQ(bank.Run(quiet), device.Run(quiet));
  EXPECT_EQ(bank.state.FilterArithmetic, EQ_ARITHMETIC_DEVICE);

  bank.ChangeSettings(settings);
  device.ChangeSettings(settings);
  EXPECT_NE(bank.Run(quiet), device.Run(quiet));
  EXPECT_EQ(bank.state.FilterArithmetic, EQ_ARITHMETIC_CLEAN);
}

TEST(CleanArithmetic, ResiduesFreezeAtZeroDbAndResumeLikeTheHistories) {
  const EQ_Settings active = OneBand(0, 12);
  Samples ringing = Impulse(15000, 300);
  ringing[100] = -7000;
  const Samples tail(400, 0);

  // Uninterrupted: the ringing block, then the tail.
  Bank straight(active, 1);
  straight.Run(ringing);
  const Samples expected = straight.Run(tail);

  // Interrupted by blocks at 0 dB, which end in silence like the ringing
  // block, so the band resumes with the same input history.
  Bank interrupted(active, 1);
  interrupted.Run(ringing);
  const EQ_OutputHistory history = interrupted.state.OutHistory[0][0];
  const EQ_Residues residues = interrupted.state.Residues[0][0];
  ASSERT_NE(residues.E1, 0);
  ASSERT_NE(residues.E2, 0);
  interrupted.ChangeSettings(FlatSettings());
  Samples interlude = Impulse(20000, 50);
  interlude[20] = 9000;
  interrupted.Run(interlude);
  interrupted.Run(interlude);
  EXPECT_EQ(interrupted.state.Residues[0][0].E1, residues.E1);
  EXPECT_EQ(interrupted.state.Residues[0][0].E2, residues.E2);
  EXPECT_EQ(interrupted.state.OutHistory[0][0].Y1, history.Y1);
  EXPECT_EQ(interrupted.state.OutHistory[0][0].Y2, history.Y2);

  interrupted.ChangeSettings(active);
  EXPECT_EQ(interrupted.Run(tail), expected);

  // Bands at 0 dB from the start keep zero residues.
  Bank other(OneBand(3, 5), 1);
  other.Run(ringing);
  for (int b = 0; b < EQ_BAND_COUNT; ++b) {
    const EQ_Residues& r = other.state.Residues[0][b];
    EXPECT_EQ(r.E1 == 0 && r.E2 == 0, b != 3) << b;
  }
}

// --- Against the filter in double precision --------------------------------

constexpr std::int32_t kRates[EQ_RATE_INDEX_COUNT] = {48000, 44100, 22050, 11025, 16000, 8000};
constexpr double kFullScale = 32768.0;

struct Setting {
  std::string name;
  std::int32_t rateIndex;
  EQ_Settings settings;
};

// Formatted, since GCC 12 warns falsely about "text" + std::string (its bug 105329).
template <typename... Values>
std::string Name(const char* format, Values... values) {
  char text[80];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Every band alone at boosts and cuts, eqctl's presets with the most low end
// (their levels as eqctl stores them), and every band at +16 dB.
std::vector<Setting> StudySettings(std::int32_t rate) {
  struct Preset {
    const char* name;
    std::int32_t preampDb, bands[EQ_BAND_COUNT];
  };
  const Preset presets[] = {
      {"bass-boost", -3, {8, 6, 3, 1, 0, 0, 0, 0, 0, 0}},
      {"rock", -2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3}},
      {"dance", -2, {7, 5, 2, 0, -1, 0, 2, 3, 3, 2}},
      {"loudness", -1, {6, 4, 0, 0, -1, 0, 2, 3, 3, 3}},
      {"every band at +16 dB", -12, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
  };
  std::vector<Setting> settings;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    for (const std::int32_t db : {6, 12, 16, -6, -16}) {
      // Strong boosts get the preamp down, so that nothing saturates.
      const std::int32_t preamp = db > 6 ? -db / 2 : 0;
      settings.push_back({Name("band %d at %+d dB, rate index %d", band, db, rate), rate,
                          OneBand(band, db, preamp)});
    }
  }
  for (const Preset& p : presets) {
    EQ_Settings s = FlatSettings(p.preampDb);
    std::memcpy(s.BandDb, p.bands, sizeof s.BandDb);
    settings.push_back({Name("%s, rate index %d", p.name, rate), rate, s});
  }
  return settings;
}

// 0.1 s each of a 1 kHz tone and a 100 Hz tone, both at -20 dBFS, and of
// uniform noise of about -29 dBFS; then `silence` seconds of zeros.
Samples StudySignal(std::int32_t rate, double silence) {
  const auto stretch = static_cast<std::size_t>(rate / 10);
  Samples signal;
  for (const double hz : {1000.0, 100.0}) {
    for (std::size_t n = 0; n < stretch; ++n) {
      const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / rate;
      signal.push_back(static_cast<std::int16_t>(std::lround(3277 * std::sin(phase))));
    }
  }
  std::uint32_t state = 12345;
  for (std::size_t n = 0; n < stretch; ++n) {
    state = state * 1664525u + 1013904223u;
    signal.push_back(
        static_cast<std::int16_t>((static_cast<std::int32_t>(state >> 16) - 32768) / 16));
  }
  signal.resize(signal.size() + static_cast<std::size_t>(silence * rate), 0);
  return signal;
}

// One test per rate index, so that they can run side by side.
class CleanArithmeticAtRateIndex : public testing::TestWithParam<std::int32_t> {};

TEST_P(CleanArithmeticAtRateIndex, FollowsTheExactFilterWithoutOffsetAndFallsSilent) {
  for (const Setting& setting : StudySettings(GetParam())) {
    SCOPED_TRACE(setting.name);
    const std::int32_t rate = kRates[setting.rateIndex];
    // The top band of sets 2 and 3 (0.4989 fs) has a pole 0.00005 from z = -1,
    // so the exact filter itself rings on for seconds; elsewhere it has
    // decayed within 1.5 s.
    const bool slowTail =
        (setting.rateIndex == 2 || setting.rateIndex == 3) && setting.settings.BandDb[9] != 0;
    const double silenceSeconds = slowTail ? 8.0 : 1.5;
    const Samples input = StudySignal(rate, silenceSeconds);
    const std::size_t signalEnd = input.size() - static_cast<std::size_t>(silenceSeconds * rate);

    // In blocks of a typical decoder's size, so the state carries over calls.
    Bank bank(setting.settings, setting.rateIndex);
    ExactFilterBank reference(setting.settings, setting.rateIndex);
    Samples output;
    std::vector<double> exact;
    for (std::size_t start = 0; start < input.size(); start += 1024) {
      const Samples block(input.begin() + static_cast<long>(start),
                          input.begin() + static_cast<long>(std::min(start + 1024, input.size())));
      const Samples out = bank.Run(block);
      output.insert(output.end(), out.begin(), out.end());
      const std::vector<double> ref = reference.Run(block, 1);
      exact.insert(exact.end(), ref.begin(), ref.end());
    }

    double errorSum = 0, errorSquares = 0, peak = 0;
    for (std::size_t n = 0; n < signalEnd; ++n) {
      const double error = output[n] - exact[n];
      errorSum += error;
      errorSquares += error * error;
      peak = std::max(peak, std::abs(exact[n]));
    }
    ASSERT_LT(peak, 32000) << "the case saturates; it measures nothing";
    const double offset = errorSum / static_cast<double>(signalEnd);
    const double errorDbfs =
        10 * std::log10(errorSquares / static_cast<double>(signalEnd) / (kFullScale * kFullScale));
    EXPECT_LE(std::abs(offset), 1.0) << "DC offset in LSB";
    EXPECT_LE(errorDbfs, -70.0) << "error RMS in dBFS";

    // Once the exact filter has stayed below half a unit for half a second,
    // the output has reached 0 and stays there.
    const std::size_t decayedFrom = input.size() - static_cast<std::size_t>(rate / 2);
    const std::size_t tailStart = input.size() - static_cast<std::size_t>(rate / 10);
    double rest = 0;
    for (std::size_t n = decayedFrom; n < exact.size(); ++n)
      rest = std::max(rest, std::abs(exact[n]));
    ASSERT_LT(rest, 0.5) << "the exact filter has not decayed; give the case more silence";
    EXPECT_EQ(Samples(output.begin() + static_cast<long>(tailStart), output.end()),
              Samples(output.size() - tailStart, 0))
        << "the output does not fall silent";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRateIndex, CleanArithmeticAtRateIndex,
                         testing::Range(std::int32_t{0}, std::int32_t{EQ_RATE_INDEX_COUNT}));

}  // namespace
