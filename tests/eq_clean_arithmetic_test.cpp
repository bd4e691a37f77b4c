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
#include <random>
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

// FNV-1a over 32-bit words taken as little-endian bytes.
class Digest {
 public:
  void Add(std::int32_t word) {
    auto value = static_cast<std::uint32_t>(word);
    for (int byte = 0; byte < 4; ++byte, value >>= 8) {
      hash_ = (hash_ ^ (value & 0xFF)) * 0x100000001B3u;
    }
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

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

// --- The silence rule ------------------------------------------------------

// Every word of a slot's sections and its input history is 0.
bool SlotCleared(const EQ_State& state, int slot) {
  if (state.InHistory[slot].X1 != 0 || state.InHistory[slot].X2 != 0) return false;
  for (int b = 0; b < EQ_BAND_COUNT; ++b) {
    const EQ_OutputHistory& y = state.OutHistory[slot][b];
    const EQ_Residues& e = state.Residues[slot][b];
    if (y.Y1 != 0 || y.Y2 != 0 || e.E1 != 0 || e.E2 != 0) return false;
  }
  return true;
}

TEST(SilenceRule, ZIsAQuarterSecondAtTheRateOfTheSetInUse) {
  // Stored sets: the rate each was made for.
  const std::int32_t stored[EQ_RATE_INDEX_COUNT] = {12000, 11025, 5512, 2756, 4000, 2000};
  for (std::int32_t set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    Bank bank(FlatSettings(), set);
    bank.Run({});
    EXPECT_EQ(bank.state.SilenceLimit, stored[set]) << "set " << set;
  }
  // An instance's own set: its rate; at 0 (unknown), that of RateIndex.
  struct Case {
    std::int32_t rateHz, rateIndex, expected;
  } cases[] = {{96000, 0, 24000}, {192000, 0, 48000}, {32001, 4, 8000}, {0, 3, 2756}, {8, 5, 3}};
  for (const Case& c : cases) {
    Bank bank(FlatSettings(), c.rateIndex);
    bank.state.CoefficientSet = BandCoefficientSets[0];
    bank.state.CoefficientSetRateHz = c.rateHz;
    bank.Run({});
    EXPECT_EQ(bank.state.SilenceLimit, c.expected) << c.rateHz << " Hz";
  }
  // Taken when the coefficients are built, like the set itself.
  Bank bank(FlatSettings(), 0);
  bank.Run({});
  bank.stream.RateIndex = 5;
  bank.Run({});
  EXPECT_EQ(bank.state.SilenceLimit, 12000);
  bank.ChangeSettings(FlatSettings());
  bank.Run({});
  EXPECT_EQ(bank.state.SilenceLimit, 2000);
}

// From whatever state a signal leaves, zero input is exactly 0 from the Z-th
// zero sample on: that sample is filtered from cleared words. Every band of
// every set at +16 dB, from 30 random states each, like the model that
// found the cycles; in 1024-frame blocks, so the count crosses blocks.
TEST(SilenceRule, EveryBandOfEverySetFallsSilentAtZFromAnyState) {
  constexpr int kStates = 30;
  std::mt19937 random(19);
  std::uniform_int_distribution<std::int32_t> sample(-32768, 32767), history(-40000, 40000),
      residue(0, (1 << 27) - 1);
  int ringingAtZ = 0;  // cases still sounding in the last frames before Z
  for (std::int32_t set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      SCOPED_TRACE(testing::Message() << "set " << set << ", band " << band);
      for (int trial = 0; trial < kStates; ++trial) {
        Bank bank(OneBand(band, 16), set);
        bank.Run({});
        const std::size_t limit = static_cast<std::size_t>(bank.state.SilenceLimit);
        bank.state.InHistory[0] = {sample(random), sample(random)};
        for (int b = 0; b < EQ_BAND_COUNT; ++b) {
          bank.state.OutHistory[0][b] = {history(random), history(random)};
          // Class M keeps its residue about the half unit.
          const std::int32_t offset =
              bank.state.BandClasses[b] == EQ_SECTION_NONPOSITIVE_GAMMA ? std::int32_t{1} << 26 : 0;
          bank.state.Residues[0][b] = {residue(random) - offset, residue(random) - offset};
        }
        Samples output;
        while (output.size() < limit + 8) {
          const Samples block = bank.Run(Samples(1024, 0));
          output.insert(output.end(), block.begin(), block.end());
        }
        const auto zAt = output.begin() + static_cast<long>(limit - 1);
        ringingAtZ += std::any_of(zAt - 100, zAt, [](std::int16_t s) { return s != 0; });
        const auto loud = std::find_if(zAt, output.end(), [](std::int16_t s) { return s != 0; });
        ASSERT_EQ(loud, output.end()) << "state " << trial << ": " << *loud << " at frame "
                                      << loud - output.begin() << ", Z " << limit;
        ASSERT_TRUE(SlotCleared(bank.state, 0)) << "state " << trial;
      }
    }
  }
  // Without the rule these would have gone on: cycles of +-1..3 in bands of
  // every set, and in the top band of sets 2 to 5, whose pole lies at or
  // next to z = -1, any amplitude the state gives.
  EXPECT_GT(ringingAtZ, 0);
}

// The count of each slot, in the clean arithmetic and the device one: kept
// across blocks, rebuilds and channel counts; the clean arithmetic clears
// a slot at the count's Z-th zero sample and not a sample before.
TEST(SilenceRule, CountsAreKeptLikeTheInputHistory) {
  // Rate index 5, Z = 2000. Band 9 (at fs/2) cycles from any state in the
  // clean arithmetic, band 0 stays at a constant in the device one, so a
  // slot not yet cleared still has words that are not 0.
  EQ_Settings settings = OneBand(9, 12);
  settings.BandDb[0] = 12;
  Bank bank(settings, 5);
  const auto counts = [&bank] {
    return std::vector<std::int32_t>{bank.state.ZeroRuns[0], bank.state.ZeroRuns[1]};
  };
  const auto zeros = [](std::size_t frames, int channels) {
    return Samples(frames * static_cast<std::size_t>(channels), 0);
  };
  Samples noise(600);
  for (std::size_t n = 0; n < noise.size(); ++n) {
    noise[n] = static_cast<std::int16_t>((n * 7919) % 20001) - 10000;
  }
  bank.Run(noise, 2);
  ASSERT_EQ(counts(), (std::vector<std::int32_t>{0, 0}));

  bank.Run(zeros(1000, 2), 2);
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{1000, 1000}));
  settings.PreampDb = -1;
  bank.ChangeSettings(settings);  // a rebuild keeps them
  bank.Run(zeros(500, 2), 2);
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{1500, 1500}));
  bank.Run(zeros(499, 1), 1);  // slot 1 keeps its count
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{1999, 1500}));
  ASSERT_FALSE(SlotCleared(bank.state, 0)) << "nothing left to clear: the case shows nothing";
  const EQ_State before = bank.state;

  EXPECT_EQ(bank.Run(zeros(1, 1), 1), zeros(1, 1));
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{2000, 1500}));
  EXPECT_TRUE(SlotCleared(bank.state, 0));
  EXPECT_EQ(
      std::memcmp(bank.state.OutHistory[1], before.OutHistory[1], sizeof before.OutHistory[1]), 0);

  // Slot 1 reaches Z on the last frame of a block; slot 0 stays at Z.
  const Samples out = bank.Run(zeros(500, 2), 2);
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{2000, 2000}));
  EXPECT_TRUE(SlotCleared(bank.state, 1));
  EXPECT_EQ(out.back(), 0);

  // The device arithmetic counts as well, and never clears.
  bank.state.Arithmetic = EQ_ARITHMETIC_DEVICE;
  bank.ChangeSettings(settings);
  Samples partly = zeros(600, 2);
  for (std::size_t n = 0; n < 300; ++n) partly[2 * n] = noise[n];
  bank.Run(partly, 2);
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{300, 2000}));
  EXPECT_FALSE(SlotCleared(bank.state, 0));
  bank.Run(zeros(1800, 1), 1);
  EXPECT_EQ(counts(), (std::vector<std::int32_t>{2000, 2000}));
  EXPECT_FALSE(SlotCleared(bank.state, 0));
  // Back in the clean arithmetic, a silent block at Z clears at once.
  bank.state.Arithmetic = EQ_ARITHMETIC_CLEAN;
  bank.ChangeSettings(settings);
  EXPECT_EQ(bank.Run(zeros(3, 1), 1), zeros(3, 1));
  EXPECT_TRUE(SlotCleared(bank.state, 0));
}

// Rule or not, a signal whose silences are all shorter than Z filters as it
// did before the rule was made: the digests below were recorded with this
// test from the code of commit 4bed538, which has no rule. Stereo, every set, two settings
// with every band active; each slot's bursts of noise are parted by
// silences of 1 to Z - 1 frames (Z - 1 most of all), in blocks of many
// sizes that often end inside a silence.
TEST(SilenceRule, OutputIsUnchangedWhereSilencesAreShorterThanZ) {
  const std::int32_t limits[EQ_RATE_INDEX_COUNT] = {12000, 11025, 5512, 2756, 4000, 2000};
  const std::uint64_t recorded[EQ_RATE_INDEX_COUNT][2] = {
      {0x6c169ce86fb80886u, 0x4a968aceee36e75du}, {0xecd9f86e1426b62au, 0x42a175b6a102e87eu},
      {0x70daa59f04655c1bu, 0x41675f94c98ed16eu}, {0x652a60ce2160696au, 0x5db98fb07198066au},
      {0x9474278fa54103f1u, 0x44f4821a45e395adu}, {0xe23f4b5220c20997u, 0x26892b8e226f21e4u},
  };
  EQ_Settings settings[2] = {FlatSettings(-12, 16), FlatSettings(-3)};
  const std::int32_t preset[EQ_BAND_COUNT] = {8, 6, 3, 1, -2, -4, 2, 5, -6, 9};
  std::memcpy(settings[1].BandDb, preset, sizeof preset);
  const std::size_t blockFrames[] = {1024, 1, 4095, 333, 2, 8192, 700, 3};
  for (std::int32_t set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    const std::int32_t limit = limits[set];
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(testing::Message() << "set " << set << ", settings " << which);
      // Slot k: 600 frames of noise, then a silence; the silences run Z - 1,
      // 1, Z - 1, 2, Z - 1, Z / 2, Z - 1 frames, slot 1 offset by 250 frames.
      const std::int32_t silences[] = {limit - 1, 1, limit - 1, 2, limit - 1, limit / 2, limit - 1};
      std::uint32_t seed = 1;
      std::vector<std::int16_t> input;
      for (int slot = 0; slot < 2; ++slot) {
        std::size_t frame = slot == 0 ? 0 : 250;
        const auto put = [&](std::size_t at, std::int16_t value) {
          if (input.size() < 2 * (at + 1)) input.resize(2 * (at + 1), 0);
          input[2 * at + static_cast<std::size_t>(slot)] = value;
        };
        for (const std::int32_t silence : silences) {
          for (int n = 0; n < 600; ++n) {
            seed = seed * 1664525u + 1013904223u;
            std::int16_t value =
                static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 17) - 16384);
            if (value == 0) value = 1;  // a burst has no zero samples
            put(frame++, value);
          }
          frame += static_cast<std::size_t>(silence);
        }
        put(frame, 1);  // each slot ends on a burst of one sample
      }
      Bank bank(settings[which], set);
      Digest digest;
      const std::size_t frames = input.size() / 2;
      for (std::size_t start = 0, b = 0; start < frames; ++b) {
        const std::size_t count = std::min(blockFrames[b % std::size(blockFrames)], frames - start);
        const Samples block(input.begin() + static_cast<long>(2 * start),
                            input.begin() + static_cast<long>(2 * (start + count)));
        for (const std::int16_t sample : bank.Run(block, 2)) digest.Add(sample);
        start += count;
      }
      for (int slot = 0; slot < 2; ++slot) {
        for (int b = 0; b < EQ_BAND_COUNT; ++b) {
          digest.Add(bank.state.OutHistory[slot][b].Y1);
          digest.Add(bank.state.OutHistory[slot][b].Y2);
          digest.Add(bank.state.Residues[slot][b].E1);
          digest.Add(bank.state.Residues[slot][b].E2);
        }
      }
      EXPECT_EQ(digest.Value(), recorded[set][which]) << std::hex << digest.Value();
    }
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
