// What the tools compute without running them: the rate index a sampling
// rate gets, strict level parsing, the settings file, the presets, and the
// response that the plot draws, checked against the engine itself.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "levels.h"
#include "presets.h"
#include "quoted_input.h"
#include "rate_sets.h"
#include "response.h"
#include "settings_file.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;

TEST(RateSets, EachListedRateGetsItsSetAndOthersTheNearestByRatio) {
  const struct {
    std::int32_t Rate, Index;
    bool Exact;
  } cases[] = {
      {48000, 0, true},   {44100, 1, true},  {22050, 2, true},  {11025, 3, true},
      {16000, 4, true},   {8000, 5, true},   {32000, 1, false}, {96000, 0, false},
      {192000, 0, false}, {24000, 2, false}, {12000, 3, false}, {14000, 4, false},
      {6000, 5, false},   {9000, 5, false},  {10000, 3, false}, {46000, 1, false},
      {47000, 0, false},
  };
  for (const auto& c : cases) {
    const eq_tools::RateChoice choice = eq_tools::RateIndexForSampleRate(c.Rate);
    EXPECT_EQ(choice.RateIndex, c.Index) << c.Rate;
    EXPECT_EQ(choice.Exact, c.Exact) << c.Rate;
  }
}

TEST(Levels, OnlyWholeDecibelsWithinTheRangeAreAccepted) {
  for (const char* text : {"-16", "+16", "16", "0", "+0", "-0", "007", "-1"}) {
    std::int32_t level = 99;
    std::string why;
    EXPECT_TRUE(eq_tools::ParseLevel(text, &level, &why)) << text;
    EXPECT_EQ(level, std::stoi(text)) << text;
  }
  for (const char* text : {"17", "-17", "+17", "1000", "2147483648", "2.5", "1.0", "-3,5", "", "+",
                           "-", "--1", "+-1", " 1", "1 ", "1e1", "0x1", "one", "1dB"}) {
    std::int32_t level = 99;
    std::string why;
    EXPECT_FALSE(eq_tools::ParseLevel(text, &level, &why)) << text;
    EXPECT_EQ(level, 99) << text;
    EXPECT_NE(why.find("-16 to +16"), std::string::npos) << why;
  }
}

// A number outside the range is out of range however many digits it has;
// "not a number" is only for text that is no number at all.
TEST(Numbers, EachRefusalSaysWhatIsWrongWithTheText) {
  const auto level = [](std::string_view text, std::string* why) {
    std::int32_t value = 99;
    const bool parsed = eq_tools::ParseLevel(text, &value, why);
    EXPECT_EQ(value, 99) << text;
    return parsed;
  };
  const auto band = [](std::string_view text, std::string* why) {
    std::int32_t value = 99;
    return eq_tools::ParseBand(text, &value, why);
  };
  const auto rateIndex = [](std::string_view text, std::string* why) {
    std::int32_t value = 99;
    return eq_tools::ParseRateIndex(text, &value, why);
  };
  using Parser = bool (*)(std::string_view, std::string*);
  const struct {
    Parser Parse;
    const char* Text;
    const char* Says;
  } cases[] = {
      {level, "17", "'17' is out of range; levels are whole decibels from -16 to +16"},
      {level, "99999999999", "'99999999999' is out of range; levels"},
      {level, "2147483647", "'2147483647' is out of range"},
      {level, "2147483648", "'2147483648' is out of range"},
      {level, "-2147483648", "'-2147483648' is out of range"},
      {level, "-99999999999999999999999", "is out of range"},
      {level, "0000000000017", "'0000000000017' is out of range"},
      {level, "99999999999x", "'99999999999x' is not a number; levels"},
      {level, "1e99", "'1e99' is not a number"},
      {level, "2.5", "'2.5' is not a whole number"},
      {band, "10", "'10' is out of range; bands are numbered 0 to 9"},
      {band, "-1", "'-1' is out of range; bands are numbered 0 to 9"},
      {band, "4294967296", "'4294967296' is out of range; bands"},
      {band, "x", "'x' is not a number; bands are numbered 0 to 9"},
      {rateIndex, "6", "'6' is out of range; rate indexes are 0 to 5"},
      {rateIndex, "99999999999", "'99999999999' is out of range; rate indexes are 0 to 5"},
      {rateIndex, "-1", "'-1' is out of range; rate indexes"},
      {rateIndex, "one", "'one' is not a number; rate indexes are 0 to 5"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(c.Parse(c.Text, &why)) << c.Text;
    EXPECT_NE(why.find(c.Says), std::string::npos) << c.Text << ": " << why;
  }

  // Long forms of good numbers are still good.
  std::int32_t value = 0;
  std::string why;
  EXPECT_TRUE(eq_tools::ParseLevel("-0000000000016", &value, &why)) << why;
  EXPECT_EQ(value, -16);
  EXPECT_TRUE(eq_tools::ParseRateIndex("5", &value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(eq_tools::ParseDecimal("2147483647", false, &value));
  EXPECT_EQ(value, 2147483647);
  EXPECT_FALSE(eq_tools::ParseDecimal("2147483648", false, &value));
  EXPECT_FALSE(eq_tools::ParseDecimal("-1", false, &value));
}

// What a message may show of input: control bytes escaped (a file once
// retitled and cleared the terminal through eqctl load's message), bytes
// that are not UTF-8 escaped, letters of other languages as they are, and a
// long quote cut.
TEST(QuotedInput, ShowsControlBytesEscapedAndCutsLongQuotes) {
  const struct {
    std::string Text, Shown;
  } cases[] = {
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\tnew\nreturn\r", "tab\\tnew\\nreturn\\r"},
      {"delete\x7f", "delete\\x7f"},
      {"\xc2\x9b"
       "2J C1 CSI, as UTF-8",
       "\\xc2\\x9b2J C1 CSI, as UTF-8"},
      {"Kopfh\xc3\xb6rer \xe2\x82\xac \xf0\x9f\x8e\xa7 \xc2\xa0",
       "Kopfh\xc3\xb6rer \xe2\x82\xac \xf0\x9f\x8e\xa7 \xc2\xa0"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
      {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
      {"\xf4\x90\x80\x80 beyond", "\\xf4\\x90\\x80\\x80 beyond"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"back\\slash 'quote'", "back\\slash 'quote'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eq_tools::ShownText(c.Text), c.Shown);
    EXPECT_EQ(eq_tools::QuotedInput(c.Text, 100), "'" + c.Shown + "'");
  }
  EXPECT_EQ(eq_tools::QuotedInput(std::string(5000, 'a')), "'" + std::string(40, 'a') + "...'");
  EXPECT_EQ(eq_tools::QuotedInput(std::string(40, 'a')), "'" + std::string(40, 'a') + "'");
  std::string tenEscapes;
  for (int i = 0; i < 10; ++i) tenEscapes += "\\x1b";
  EXPECT_EQ(eq_tools::QuotedInput(std::string(100, '\x1b')), "'" + tenEscapes + "...'");
  EXPECT_EQ(eq_tools::QuotedInput("\xc3\xb6\xc3\xb6\xc3\xb6", 2), "'\xc3\xb6\xc3\xb6...'");
  EXPECT_EQ(eq_tools::ShownText(std::string(5000, 'b')), std::string(5000, 'b'));
}

TEST(SettingsFile, WhatIsFormattedParsesBackToTheSameSettings) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = -7;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) settings.BandDb[band] = 3 * band - 14;
  eq_tools::FileSettings parsed;
  eq_tools::FileError error;
  ASSERT_TRUE(
      eq_tools::ParseSettingsFile(eq_tools::FormatSettingsFile(settings, 2), &parsed, &error))
      << error.Line << ": " << error.Message;
  EXPECT_TRUE(parsed.Enabled);
  EXPECT_EQ(parsed.PreampDb, -7);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) EXPECT_EQ(parsed.BandDb[band], 3 * band - 14);

  // Any order, comments, blank lines and Windows line ends are fine, and so
  // is the byte-order mark that Windows editors put at the start.
  std::string text = "\r\n# mine\n  preamp=+2   # louder\r\nequalizer =off\n\n";
  for (int band = 9; band >= 0; --band) text += "band" + std::to_string(band) + " = -1\n";
  for (const std::string& start : {std::string(), std::string("\xEF\xBB\xBF")}) {
    ASSERT_TRUE(eq_tools::ParseSettingsFile(start + text, &parsed, &error)) << error.Message;
    EXPECT_FALSE(parsed.Enabled);
    EXPECT_EQ(parsed.PreampDb, 2);
    EXPECT_EQ(parsed.BandDb[9], -1);
  }
  ASSERT_TRUE(eq_tools::ParseSettingsFile(
      "\xEF\xBB\xBF" + eq_tools::FormatSettingsFile(settings, 1), &parsed, &error))
      << error.Message;
  EXPECT_EQ(parsed.PreampDb, -7);
}

TEST(SettingsFile, EveryFaultIsReportedAtItsLine) {
  std::string bands;
  for (int band = 0; band < EQ_BAND_COUNT; ++band)
    bands += "band" + std::to_string(band) + " = 0\n";
  const std::string good = "equalizer = on\npreamp = 0\n" + bands;  // 12 lines
  const struct {
    std::string Text;
    int Line;
    const char* Says;
  } cases[] = {
      {"equalizer = on\npreamp = 0\nband0 = 0\nvolume = 3\n", 4, "unknown key 'volume'"},
      {good + "preamp = 1\n", 13, "preamp is given twice (first on line 2)"},
      {"equalizer = on\npreamp = 0\n" + bands.substr(0, bands.find("band7")), 10,
       "band7 is missing"},
      {"equalizer = maybe\n", 1, "neither on nor off"},
      {"equalizer = on\npreamp = 17\n", 2, "preamp: '17' is out of range"},
      {"equalizer = on\npreamp = 0\nband3 = 2.5\n", 3, "band3: '2.5' is not a whole number"},
      {"equalizer = on\n\n# note\npreamp 3\n", 4, "expected 'key = value'"},
      {"equalizer = on\nband10 = 1\n", 2, "unknown key 'band10'"},
      {"", 1, "equalizer is missing"},
      // Only at the very start is the byte-order mark no part of the text.
      {"equalizer = on\n\xEF\xBB\xBFpreamp = 0\n", 2, "unknown key"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + good, 1, "unknown key"},
  };
  for (const auto& c : cases) {
    eq_tools::FileSettings parsed;
    eq_tools::FileError error;
    EXPECT_FALSE(eq_tools::ParseSettingsFile(c.Text, &parsed, &error)) << c.Text;
    EXPECT_EQ(error.Line, c.Line) << c.Text;
    EXPECT_NE(error.Message.find(c.Says), std::string::npos) << error.Message;
  }
}

// Largest gain in dB over the audible band of the set's rate.
double PeakGainDb(const EQ_Settings& settings, std::int32_t rateIndex) {
  const eq_response::EngineResponse response(settings, rateIndex);
  const double rate = eq_tools::kRateSets[rateIndex].RateHz;
  double peak = -1e9;
  for (double hz = 20; hz < rate / 2; hz *= 1.002)
    peak = std::max(peak, response.GainDb(hz / rate));
  return peak;
}

TEST(Presets, AreDistinctWithinRangeAndPeakAtAboutTheInputLevel) {
  std::set<std::string> names;
  for (const eq_tools::Preset& preset : eq_tools::Presets()) {
    SCOPED_TRACE(preset.Name);
    EXPECT_TRUE(names.insert(preset.Name).second);
    EXPECT_EQ(eq_tools::FindPreset(preset.Name), &preset);
    EXPECT_EQ(eq_tools::LimitLevel(preset.PreampDb), preset.PreampDb);
    EQ_Settings settings{};
    settings.Enabled = 1;
    settings.PreampDb = preset.PreampDb;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      EXPECT_EQ(eq_tools::LimitLevel(preset.BandDb[band]), preset.BandDb[band]);
      settings.BandDb[band] = preset.BandDb[band];
    }
    // Shaped for the 44100 and 48000 Hz sets: never above the input's level,
    // and not needlessly far below it.
    for (const std::int32_t rateIndex : {0, 1}) {
      const double peak = PeakGainDb(settings, rateIndex);
      EXPECT_LE(peak, 0.0) << rateIndex;
      EXPECT_GE(peak, -1.5) << rateIndex;
    }
  }
  EXPECT_GE(names.size(), 10u);
  EXPECT_EQ(eq_tools::FindPreset("no such preset"), nullptr);
}

TEST(Presets, NamesAreTakenInAnyCaseAndAMistypedOneGetsTheNearest) {
  EXPECT_EQ(eq_tools::FindPreset("Rock"), eq_tools::FindPreset("rock"));
  EXPECT_EQ(eq_tools::FindPreset("BASS-BOOST"), eq_tools::FindPreset("bass-boost"));
  ASSERT_NE(eq_tools::FindPreset("rock"), nullptr);
  const struct {
    const char* Name;
    const char* Suggestion;
  } cases[] = {
      {"rokc", "did you mean rock?"},  // two letters swapped
      {"Rok", "did you mean rock?"},
      {"Bass Boost", "did you mean bass-boost?"},
      {"clasical", "did you mean classical?"},
      {"treble", "did you mean treble-boost or treble-cut?"},  // the start of two
      {"b", "did you mean bass-boost or bass-cut?"},
      {"nope", ""},  // pop is two steps away, too far for four letters
      {"xyzzy", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eq_tools::PresetSuggestion(c.Name), c.Suggestion) << c.Name;
  }
}

// The engine's steady-state gain for a sine: fed through EQ_Process in a
// temporary store, then fitted by least squares with a cosine, a sine and
// a constant (the output stage rounds toward minus infinity).
double EngineGainDb(const EQ_Settings& settings, std::int32_t rateIndex, double cyclesPerSample,
                    double amplitude) {
  TempStore store;
  EXPECT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  constexpr int kSettle = 60000, kMeasure = 60000, kBlock = 4096;
  std::vector<std::int16_t> signal(kSettle + kMeasure);
  const double w = 2 * M_PI * cyclesPerSample;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    signal[n] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(w * double(n))));
  }
  EQ_StreamParams stream{};
  EXPECT_EQ(EQ_Init(&stream), EQ_OK);
  for (std::size_t start = 0; start < signal.size(); start += kBlock) {
    const std::size_t count = std::min<std::size_t>(kBlock, signal.size() - start);
    stream.InBuffer = stream.OutBuffer = signal.data() + start;
    stream.InLength = static_cast<std::int32_t>(count * 2);
    stream.Channels = 1;
    stream.RateIndex = rateIndex;
    EXPECT_EQ(EQ_Process(&stream), EQ_OK);
  }
  EQ_UnInit(&stream);

  // Normal equations of y = a cos + b sin + c over the measured part.
  double m[3][3] = {}, v[3] = {};
  for (int n = kSettle; n < kSettle + kMeasure; ++n) {
    const double basis[3] = {std::cos(w * n), std::sin(w * n), 1.0};
    for (int i = 0; i < 3; ++i) {
      v[i] += basis[i] * signal[static_cast<std::size_t>(n)];
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
    }
  }
  const auto det = [](const double(&a)[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double coefficients[2];
  for (int k = 0; k < 2; ++k) {
    double replaced[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) replaced[i][j] = j == k ? v[i] : m[i][j];
    }
    coefficients[k] = det(replaced) / det(m);
  }
  return 20 * std::log10(std::hypot(coefficients[0], coefficients[1]) / amplitude);
}

// The engine keeps its band states in whole sample units, so where a band's
// input term is below one unit per sample (the lowest bands, for frequencies
// under about 1/100 of the sampling rate) its output departs from the exact
// response; the comparison starts above that.
constexpr double kLowestAccurateRatio = 0.0113;

TEST(Response, MatchesTheGainOfTheEngineItself) {
  const auto make = [](std::int32_t preamp, std::vector<std::int32_t> bands) {
    EQ_Settings settings{};
    settings.Enabled = 1;
    settings.PreampDb = preamp;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      settings.BandDb[band] = bands[static_cast<std::size_t>(band)];
    }
    return settings;
  };
  const struct {
    const char* What;
    EQ_Settings Settings;
    std::int32_t RateIndex;
    double Amplitude;
  } cases[] = {
      {"all flat: the halving alone", make(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, 8000},
      {"mixed levels", make(-2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3}), 1, 8000},
      {"deep cuts and boosts", make(4, {-12, 0, -16, 0, 8, 0, -9, 0, 6, -16}), 0, 8000},
      // Stored beyond the range: the engine and the plot both use +16 and -16.
      {"levels limited", make(40, {0, 0, 0, 0, 25, -30, 2147483647, -2147483647 - 1, 0, 0}), 2,
       1000},
      {"three bands on one centre", make(-6, {6, 6, 6, 0, -4, 0, 3, 0, 0, 5}), 5, 16000},
      {"top band at half the rate", make(0, {0, 0, 0, 0, 0, 0, 0, 0, 8, 12}), 4, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const eq_response::EngineResponse response(c.Settings, c.RateIndex);
    const double rate = eq_tools::kRateSets[c.RateIndex].RateHz;
    std::vector<double> frequencies(std::begin(eq_tools::kRateSets[c.RateIndex].CentresHz),
                                    std::end(eq_tools::kRateSets[c.RateIndex].CentresHz));
    for (const double between : {230.0, 800.0, 1500.0, 2200.0, 4500.0, 9000.0, 15000.0}) {
      frequencies.push_back(between);
    }
    int measured = 0;
    for (const double hz : frequencies) {
      if (hz < kLowestAccurateRatio * rate || hz >= 0.49 * rate) continue;
      ++measured;
      EXPECT_NEAR(response.GainDb(hz / rate),
                  EngineGainDb(c.Settings, c.RateIndex, hz / rate, c.Amplitude), 0.05)
          << hz << " Hz";
    }
    EXPECT_GE(measured, 7);
  }
}

}  // namespace
