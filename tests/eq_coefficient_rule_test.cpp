// The production rule behind the coefficient sets: it gives the stored words
// at the stored rates, and a derived set puts a 96000 Hz stream's bands where
// the 48000 Hz set has them, as measured through the filter bank itself.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "coefficient_rule.h"
#include "filter_bank.h"
#include "filter_tables.h"
#include "settings_fixtures.h"

namespace {

using coefficient_rule::CentresForRate;
using coefficient_rule::DeriveSetForRate;
using coefficient_rule::kStoredSets;

void ExpectSameWords(const EQ_BandSection& derived, const EQ_BandSection& stored) {
  EXPECT_EQ(derived.Alpha, stored.Alpha);
  EXPECT_EQ(derived.Beta, stored.Beta);
  EXPECT_EQ(derived.Gamma, stored.Gamma);
  EXPECT_EQ(derived.GainDelta, 0);
}

TEST(CoefficientRule, GivesEveryStoredWordFromItsCentreAndRate) {
  for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    // The engine's own list of the rates, which the silence rule reads.
    EXPECT_EQ(BandCoefficientSetRatesHz[set], kStoredSets[set].RateHz) << "set " << set;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      SCOPED_TRACE(testing::Message() << "set " << set << " band " << band);
      ExpectSameWords(coefficient_rule::SectionForCentre(kStoredSets[set].CentresHz[band],
                                                         kStoredSets[set].RateHz),
                      BandCoefficientSets[set][band]);
    }
  }
}

TEST(CoefficientRule, AnInstanceTakesTheSetAndItsRateTogether) {
  struct Case {
    double rateHz;
    bool derived;
    std::int32_t rateIndex, wholeHz;
  } cases[] = {{44100, false, 1, 44100}, {96000, true, 0, 96000}, {22050.9, true, 2, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rateHz << " Hz");
    EQ_State state{};
    EQ_BandSection derived[EQ_BAND_COUNT];
    std::int32_t rateIndex = -1;
    coefficient_rule::UseSetForRate(state, c.rateHz, derived, &rateIndex);
    EXPECT_EQ(state.CoefficientSet, c.derived ? derived : nullptr);
    EXPECT_EQ(rateIndex, c.rateIndex);
    EXPECT_EQ(state.CoefficientSetRateHz, c.wholeHz);
  }
}

TEST(CoefficientRule, DerivedSetsAt44100And48000AreTheStoredOnes) {
  for (const int set : {0, 1}) {
    EQ_BandSection derived[EQ_BAND_COUNT];
    DeriveSetForRate(kStoredSets[set].RateHz, derived);
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      SCOPED_TRACE(testing::Message() << "set " << set << " band " << band);
      ExpectSameWords(derived[band], BandCoefficientSets[set][band]);
    }
  }
}

TEST(CoefficientRule, OtherRatesTakeTheNearestSetsCentresBelowTheCap) {
  const struct {
    double RateHz;
    int NearestSet;
  } cases[] = {{96000, 0}, {88200, 0}, {192000, 0}, {32000, 1}, {24000, 2}, {12000, 3}, {6000, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.RateHz << " Hz");
    EXPECT_EQ(coefficient_rule::NearestStoredSet(c.RateHz).RateIndex, c.NearestSet);
    EXPECT_FALSE(coefficient_rule::NearestStoredSet(c.RateHz).Exact);
    double centres[EQ_BAND_COUNT];
    CentresForRate(c.RateHz, centres);
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      EXPECT_DOUBLE_EQ(centres[band],
                       std::fmin(kStoredSets[c.NearestSet].CentresHz[band], 0.45 * c.RateHz))
          << "band " << band;
    }
  }
  // 32000 Hz: the 44100 Hz set's 16000 Hz band would sit at half the rate.
  double centres[EQ_BAND_COUNT];
  CentresForRate(32000, centres);
  EXPECT_DOUBLE_EQ(centres[9], 14400);
  EXPECT_DOUBLE_EQ(centres[8], 14000);
}

// Amplitude of the sinusoid at `cyclesPerSample` in `signal`, by a
// least-squares fit of a sine, a cosine and a constant: exact for any number
// of periods, and blind to a DC offset.
double FittedAmplitude(const std::vector<double>& signal, double cyclesPerSample) {
  double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double phase = 2 * std::numbers::pi * cyclesPerSample * static_cast<double>(i);
    const double s = std::sin(phase), c = std::cos(phase), y = signal[i];
    ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1;
    ys += y * s, yc += y * c, y1 += y;
  }
  // Solve the 3x3 normal equations by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {ys, yc, y1};
  auto det = [](const double(&a)[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coefficient[2];
  for (int k = 0; k < 2; ++k) {
    double mk[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    }
    coefficient[k] = det(mk) / d;
  }
  return std::hypot(coefficient[0], coefficient[1]);
}

// Gain in dB of the filter bank with `set` and `settings` for a tone at
// `frequencyHz`, measured after the sections have settled.
double MeasuredGainDb(const EQ_BandSection (&set)[EQ_BAND_COUNT], const EQ_Settings& settings,
                      double rateHz, double frequencyHz) {
  constexpr int kSettle = 8192, kMeasure = 8192;
  constexpr double kAmplitude = 6000;
  EQ_State state{};
  EQ_StreamParams stream{};
  state.Stream = &stream;
  state.Settings = settings;
  state.Arithmetic = EQ_ARITHMETIC_CLEAN;
  state.CoefficientSet = set;
  std::vector<std::int16_t> input(kSettle + kMeasure), output(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::int16_t>(std::lround(
        kAmplitude * std::sin(2 * std::numbers::pi * frequencyHz / rateHz * double(i))));
  }
  stream.InBuffer = input.data();
  stream.OutBuffer = output.data();
  stream.InLength = static_cast<std::int32_t>(input.size() * 2);
  stream.Channels = 1;
  EXPECT_EQ(PrepareFilters(state, state.Settings), EQ_OK);
  EXPECT_EQ(RunFilters(state), EQ_OK);
  const std::vector<double> settled(output.begin() + kSettle, output.end());
  return 20 * std::log10(FittedAmplitude(settled, frequencyHz / rateHz) / kAmplitude);
}

TEST(CoefficientRule, At96000HzTheMeasuredPeaksSitAtTheCentres) {
  constexpr double kRateHz = 96000;
  constexpr int kBoostDb = 12;
  EQ_BandSection set[EQ_BAND_COUNT];
  DeriveSetForRate(kRateHz, set);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    const double centreHz = kStoredSets[0].CentresHz[band];
    SCOPED_TRACE(testing::Message() << "band " << band << " at " << centreHz << " Hz");
    EQ_Settings settings = test_support::FlatSettings();
    settings.BandDb[band] = kBoostDb;
    // Tones in 1/24-octave steps, half an octave either side of the centre.
    int peakStep = 0;
    double peakDb = -INFINITY;
    for (int step = -12; step <= 12; ++step) {
      const double db = MeasuredGainDb(set, settings, kRateHz, centreHz * std::exp2(step / 24.0));
      if (db > peakDb) peakDb = db, peakStep = step;
    }
    EXPECT_EQ(peakStep, 0);
    // At the centre the band's gain, less the output stage's halving.
    EXPECT_NEAR(peakDb, kBoostDb - 20 * std::log10(2.0), 0.05);
  }
}

}  // namespace
