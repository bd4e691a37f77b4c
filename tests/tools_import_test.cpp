// Importing a measured correction: the three text forms and their faults,
// the fit of whole-decibel levels through the engine's real response, and
// eqctl import run as a program against a temporary store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "curve_fit.h"
#include "programs.h"
#include "rate_sets.h"
#include "response.h"
#include "settings_writer.h"
#include "target_curve.h"
#include "temp_store.h"

namespace {

using namespace test_support;
using eq_tools::CurveError;
using eq_tools::TargetCurve;

TargetCurve Parsed(const std::string& text) {
  TargetCurve curve;
  CurveError error;
  EXPECT_TRUE(eq_tools::ParseTargetCurve(text, &curve, &error))
      << "line " << error.Line << ": " << error.Expected << "\n"
      << text;
  return curve;
}

// A headphone correction as a measurement project publishes one: a bass
// shelf of about +6 dB below 100 Hz, a dip of 4 dB at 3 kHz, a treble rise of
// 5 dB above 9 kHz, and 7 dB taken off for headroom; `points` points on a
// logarithmic axis from 20 Hz to 20 kHz, one decimal each.
std::string HeadphoneCorrection(int points = 120) {
  std::string line = "GraphicEQ: ";
  for (int i = 0; i < points; ++i) {
    const double hz = 20 * std::pow(1000.0, i / (points - 1.0));
    const double shelf = 6 / (1 + std::pow(hz / 105, 2));
    const double dip = -4 * std::exp(-std::pow(std::log2(hz / 3000) / 0.35, 2));
    const double rise = 5 / (1 + std::pow(9000 / hz, 4));
    char point[48];
    std::snprintf(point, sizeof point, "%s%.1f %.1f", i ? "; " : "", hz, shelf + dip + rise - 7);
    line += point;
  }
  return line + "\n";
}

// A measurement project's CSV export: the measurement ("raw") with an 8 dB
// bump at 3 kHz, and the correction ("equalization") that takes it away,
// among the other columns such exports have.
std::string CorrectionCsv() {
  std::string text =
      "frequency,raw,error,smoothed,error_smoothed,equalization,parametric_eq,fixed_band_eq,"
      "equalized_raw,equalized_smoothed,target\n";
  for (int i = 0; i < 100; ++i) {
    const double hz = 20 * std::pow(1000.0, i / 99.0);
    const double raw = 8 * std::exp(-std::pow(std::log2(hz / 3000) / 0.5, 2));
    char line[160];
    std::snprintf(line, sizeof line, "%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,0.0,0.0,0.0\n", hz,
                  raw, raw, raw, raw, -raw, -raw, -raw);
    text += line;
  }
  return text;
}

TEST(TargetCurveForms, EachFormReadsAsTheCurveItWrites) {
  const struct {
    const char* Name;
    std::string Text;
    TargetCurve::Form Form;
    std::size_t Count;  // points, or filters switched on
    double Hz, Db;      // one value of the curve
  } cases[] = {
      {"GraphicEQ line, ';' after the last point", "GraphicEQ: 20 -1.5; 1000 0; 20000 +3.5;\n",
       TargetCurve::kGraphicEq, 3, 1000, 0},
      {"GraphicEQ between points: straight over log frequency",
       "# a comment\nGraphicEQ: 100 -2; 10000 4\n", TargetCurve::kGraphicEq, 2, 1000, 1},
      {"GraphicEQ below and above its points: held level", "GraphicEQ: 100 -2; 10000 4",
       TargetCurve::kGraphicEq, 2, 20, -2},
      {"CSV with column names and Windows line ends",
       "frequency,raw\r\n20,1.5\r\n200,-0.5\r\n2000,2\r\n", TargetCurve::kTable, 3, 200, -0.5},
      {"semicolons", "20;1\n20000;-1\n", TargetCurve::kTable, 2, 20000, -1},
      {"spaces and tabs, a byte-order mark, comments and a third column",
       "\xEF\xBB\xBF* Measurement export\n* Freq(Hz) SPL(dB) Phase\n10\t-3.0\t12\n"
       "100   -3   0   # low end\n\n1000 +1.25 4\n",
       TargetCurve::kTable, 3, 1000, 1.25},
      {"filter list: preamp and a peak",
       "Preamp: -6.5 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n", TargetCurve::kParametric,
       1, 1000, -0.5},
      {"filter list: OFF and None slots, extra spaces, no preamp",
       "Filter  1: ON  PK       Fc   1000 Hz  Gain  -4.0 dB  Q  2.00\n"
       "Filter  2: OFF PK       Fc   100 Hz  Gain  10 dB  Q  1\n"
       "Filter  3: ON  None\n",
       TargetCurve::kParametric, 1, 1000, -4},
      {"filter list: shelves reach their gain far from their corner",
       "Filter 1: ON LSC Fc 100 Hz Gain 6 dB Q 0.7\nFilter 2: ON HSC Fc 8000 Hz Gain -3 dB Q 0.7\n",
       TargetCurve::kParametric, 2, 20, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TargetCurve curve = Parsed(c.Text);
    EXPECT_EQ(curve.Source, c.Form);
    EXPECT_EQ(c.Form == TargetCurve::kParametric ? curve.Filters.size() : curve.Points.size(),
              c.Count);
    EXPECT_NEAR(curve.GainDb(c.Hz), c.Db, 0.02);
  }
  // The shelves' other ends: the low shelf is gone by 10 kHz, the high one is there.
  const TargetCurve shelves = Parsed(
      "Filter 1: ON LSC Fc 100 Hz Gain 6 dB Q 0.7\nFilter 2: ON HSC Fc 8000 Hz Gain -3 dB Q 0.7\n");
  EXPECT_NEAR(shelves.GainDb(1000), 0, 0.3);
  EXPECT_NEAR(shelves.GainDb(20000), -3, 0.3);
}

TEST(TargetCurveForms, EachFaultIsReportedAtItsLineWithWhatWasExpected) {
  const struct {
    std::string Text;
    int Line;
    const char* Says;
  } cases[] = {
      {"", 1, "found nothing"},
      {"# only a comment\n\n", 3, "found nothing"},
      {"GraphicEQ: 20 -1; 40\n", 1, "expected 'frequency gain' as point 2"},
      {"GraphicEQ: 20 -1; 40 x\n", 1, "expected a gain in dB, found 'x'"},
      {"GraphicEQ: 20 -1; 20 -2\n", 1, "expected frequencies that rise"},
      {"GraphicEQ: 20 -1;; 40 0\n", 1, "point 2"},
      {"GraphicEQ: 20 nan\n", 1, "expected a gain in dB"},
      {"GraphicEQ: 20 1\nGraphicEQ: 30 1\n", 2, "expected nothing after the GraphicEQ line"},
      {"frequency,gain\n20,1\n40\n", 3, "expected a frequency and a gain, found '40'"},
      {"20 1\n10 2\n", 2, "expected frequencies that rise, found '10' after 20 Hz"},
      {"20 1\nfrequency gain\n", 2, "expected a frequency in Hz, found 'frequency'"},
      {"0 1\n", 1, "expected a frequency from 1 to 1000000 Hz, found '0'"},
      {"20 1\n40 250\n", 2, "expected a gain from -200 to +200 dB"},
      {"freq,gain\n", 2, "found none"},
      {"Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB\n", 2,
       "expected Q or BW Oct in the filter"},
      {"Preamp: -3 dB\n\nFilter 1: ON XY Fc 100 Hz Gain 3 dB Q 1\n", 3,
       "expected a filter type PK, LSC, HSC, LS or HS (LP, HP, BP, NO and AP are skipped), found "
       "'XY'"},
      {"Filter 1: ON PK Fc 100 Hz Gain three dB Q 1\n", 1, "expected a number after Gain"},
      {"Filter 1: ON PK Fc 100 Hz Fc 200 Hz Gain 1 dB Q 1\n", 1, "(each once), found 'Fc'"},
      {"Filter 1: MAYBE PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "expected ON or OFF"},
      {"Filter 1: ON PK Fc 30000 Hz Gain 1 dB Q 1\n", 1, "below 24000 Hz"},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n", 1, "expected Q from 0.01 to 100, found '0'"},
      {"Filter 1 ON PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "expected 'Filter N: ON PK"},
      {"Preamp: -3 dB\nPreamp: -2 dB\n", 2, "a second (the first is on line 1)"},
      {"Preamp: loud\n", 1, "expected 'Preamp: GAIN dB'"},
      {"Preamp: -3 dB\n20 1\n", 2, "expected a 'Filter N:' or 'Preamp:' line, found '20 1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TargetCurve curve;
    CurveError error;
    ASSERT_FALSE(eq_tools::ParseTargetCurve(c.Text, &curve, &error));
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_NE(error.Expected.find(c.Says), std::string::npos) << error.Expected;
  }
}

// The forms of the same filters that files people have use: a shelf
// without Q (the usual slope), a bandwidth in octaves, a shelf slope in dB
// an octave, units written onto their numbers, decimal commas, a leading
// Channel: or Device: line. Each reads as the curve its plain form writes.
TEST(TargetCurveForms, TheWrittenFormsOfFiltersThatFilesHaveReadAsTheirPlainForm) {
  const struct {
    const char* Name;
    std::string Text, Plain;
    std::vector<int> NoteLines;
  } cases[] = {
      {"a shelf without Q: slope 1, Q 1/sqrt(2)",
       "Filter: ON LS Fc 105 Hz Gain 6.0 dB\n",
       "Filter 1: ON LSC Fc 105 Hz Gain 6 dB Q 0.70710678\n",
       {}},
      {"a shelf slope of 12 dB an octave is that same shelf",
       "Filter: ON HS 12dB Fc 8000 Hz Gain -4 dB\n",
       "Filter 1: ON HSC Fc 8000 Hz Gain -4 dB Q 0.70710678\n",
       {}},
      {"6 dB an octave: slope 1/2, Q 1/sqrt(A + 1/A + 2) with A = 10^(6/40)",
       "Filter: ON HS 6 dB Fc 8000 Hz Gain 6 dB\n",
       "Filter: ON HSC Fc 8000 Hz Gain 6 dB Q 0.492636\n",
       {}},
      {"BW Oct 1 is Q sqrt(2)",
       "Filter: ON PK Fc 1000 Hz Gain -5 dB BW Oct 1\n",
       "Filter: ON PK Fc 1000 Hz Gain -5 dB Q 1.41421356\n",
       {}},
      {"BW Oct 2 is Q 2/3",
       "Filter: ON PK Fc 1000 Hz Gain 5 dB bw oct 2\n",
       "Filter: ON PK Fc 1000 Hz Gain 5 dB Q 0.666666667\n",
       {}},
      {"units written onto numbers, decimal commas",
       "Preamp: -6.2dB\nFilter 1: ON PK Fc 1000Hz Gain -4,5dB Q 1,41\n",
       "Preamp: -6.2 dB\nFilter 1: ON PK Fc 1000 Hz Gain -4.5 dB Q 1.41\n",
       {}},
      {"keywords in any case",
       "PREAMP: -3 DB\nFILTER 1: on pk FC 100 HZ GAIN 3 DB q 1\n",
       "Preamp: -3 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n",
       {}},
      {"Channel: all and Device: all say nothing",
       "Device: all\nChannel: all\nPreamp: -2 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\n",
       "Preamp: -2 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\n",
       {}},
      {"naming channels or a device: a note each",
       "Device: Headphones\n# left and right\nChannel: L R\nFilter: ON PK Fc 100 Hz Gain 3 dB Q "
       "1\n",
       "Filter: ON PK Fc 100 Hz Gain 3 dB Q 1\n",
       {1, 3}},
      {"a channel line before a GraphicEQ line",
       "Channel: 1\nGraphicEQ: 20 -2,5; 1000 0\n",
       "GraphicEQ: 20 -2.5; 1000 0\n",
       {1}},
      {"pass, notch and all-pass filters are skipped, each with a note",
       "Filter 1: ON HP Fc 20 Hz\nFilter 2: ON LPQ Fc 18000 Hz Q 0.7\nFilter 3: ON PK Fc 100 Hz "
       "Gain 3 dB Q 1\nFilter 4: ON NO Fc 50 Hz\nFilter 5: ON BP Fc 1000 Hz\nFilter 6: ON AP Fc "
       "300 Hz Q 1\nFilter 7: ON HPQ Fc 30 Hz Q 0.5\n",
       "Filter: ON PK Fc 100 Hz Gain 3 dB Q 1\n",
       {1, 2, 4, 5, 6, 7}},
      {"semicolons and a decimal comma", "20;2,68\n1000;-0,5\n", "20 2.68\n1000 -0.5\n", {}},
      {"a tab and a decimal comma", "30\t2,68\n1000\t-0,5  1,2\n", "30 2.68\n1000 -0.5\n", {}},
      {"commas part the fields when nothing else does",
       "30,2,68\n1000,1,5\n",
       "30 2\n1000 1\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TargetCurve curve = Parsed(c.Text);
    const TargetCurve plain = Parsed(c.Plain);
    EXPECT_EQ(curve.Source, plain.Source);
    EXPECT_EQ(curve.Filters.size(), plain.Filters.size());
    EXPECT_DOUBLE_EQ(curve.PreampDb, plain.PreampDb);
    double largestDifference = 0;
    for (const double hz : eq_response::FitGridHz(0)) {
      largestDifference =
          std::max(largestDifference, std::fabs(curve.GainDb(hz) - plain.GainDb(hz)));
    }
    EXPECT_LT(largestDifference, 1e-4);
    std::vector<int> noteLines;
    for (const eq_tools::CurveNote& note : curve.Notes) noteLines.push_back(note.Line);
    EXPECT_EQ(noteLines, c.NoteLines);
  }
  const struct {
    std::string Text;
    int Line;
    const char* Says;
  } faults[] = {
      {"Filter: ON LS 13dB Fc 100 Hz Gain 3 dB\n", 1,
       "expected a shelf slope from 1 to 12 dB an octave, found '13dB'"},
      {"Filter: ON LS 0.5 dB Fc 100 Hz Gain 3 dB\n", 1, "found '0.5'"},
      {"Filter: ON LS 6dB Fc 100 Hz Gain 3 dB Q 0.7\n", 1, "not both"},
      {"Filter: ON LS Fc 100 Hz Gain 3 dB BW Oct 1\n", 1, "and no BW"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB Q 1 BW Oct 1\n", 1, "expected Q or BW Oct, not both"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB BW 1\n", 1, "expected Oct after BW, found '1'"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB BW Oct\n", 1, "expected a number after BW"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB BW Oct 0.019\n", 1,
       "expected a bandwidth from 0.02 to 10 octaves, found '0.019'"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB BW Oct 10.5\n", 1, "found '10.5'"},
      {"Filter: ON PK Fc 100 Hz Gain 3,5,1 dB Q 1\n", 1, "expected a number after Gain"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dBs Q 1\n", 1, "found 'dBs'"},
      {"Preamp: -6.2dB dB\n", 1, "expected 'Preamp: GAIN dB'"},
      {"Channel: L\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\nChannel: R\n", 3,
       "expected Channel: and Device: lines only before the filters"},
      {"Channel: L\n\n", 3, "found nothing"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.Text);
    TargetCurve curve;
    CurveError error;
    ASSERT_FALSE(eq_tools::ParseTargetCurve(fault.Text, &curve, &error));
    EXPECT_EQ(error.Line, fault.Line);
    EXPECT_NE(error.Expected.find(fault.Says), std::string::npos) << error.Expected;
  }
}

// With a line of column names, the gains come from the column named as a
// correction, not blindly the second (which in these exports is the
// measurement, and gave the opposite correction); --column takes another.
TEST(TargetCurveForms, ATablesGainsComeFromTheColumnNamedAsACorrection) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Column;  // as --column gives it
    double Hz, Db;       // one value of the curve
    const char* Described;
    int NoteLine;  // 0: no note
  } cases[] = {
      {"the correction column by its name", CorrectionCsv(), "", 3000, -8,
       "column 6, 'equalization'", 0},
      {"--column by name, in any case", CorrectionCsv(), "RAW", 3000, 8, "column 2, 'raw'", 0},
      {"--column by number", CorrectionCsv(), "7", 3000, -8, "column 7, 'parametric_eq'", 0},
      {"a name with gain as a word", "Frequency;SPL;Gain (dB)\n20;80;1\n20000;80;-1\n", "", 20, 1,
       "column 3, 'Gain (dB)'", 0},
      {"a name with correction as a word, quoted",
       "\"freq\",\"level\",\"correction_db\"\n20,85,2\n", "", 20, 2, "column 3, 'correction_db'",
       0},
      {"no name that says: the second column, with a note", "hz raw smoothed\n20 5 4\n40 6 5\n", "",
       40, 6, "column 2, 'raw'", 1},
      {"no names: the second column", "20 5 4\n40 6 5\n", "", 40, 6, "", 0},
      {"a line of one name: the second column, with a note", "measurement\n20 5\n40 6\n", "", 40, 6,
       "column 2", 1},
      {"no names, --column by number", "20 5 4\n40 6 5\n", "3", 40, 5, "column 3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TargetCurve curve;
    CurveError error;
    ASSERT_TRUE(eq_tools::ParseTargetCurve(c.Text, {c.Column}, &curve, &error))
        << error.Line << ": " << error.Expected;
    EXPECT_NEAR(curve.GainDb(c.Hz), c.Db, 0.1);
    EXPECT_EQ(curve.GainColumn, c.Described);
    if (c.NoteLine == 0) {
      EXPECT_TRUE(curve.Notes.empty());
    } else {
      ASSERT_EQ(curve.Notes.size(), 1u);
      EXPECT_EQ(curve.Notes[0].Line, c.NoteLine);
      EXPECT_NE(curve.Notes[0].Text.find("using " + std::string(c.Described) + " (--column"),
                std::string::npos)
          << curve.Notes[0].Text;
    }
  }
  const struct {
    std::string Text;
    std::string Column;
    int Line;  // 0: the --column itself
    const char* Says;
  } faults[] = {
      {CorrectionCsv(), "nothing", 1,
       "expected a column named 'nothing' (--column), found 'frequency', 'raw', 'error'"},
      {CorrectionCsv(), "1", 0, "expected a column from 2"},
      {CorrectionCsv(), "0", 0, "expected a column from 2"},
      {CorrectionCsv(), "12", 1, "expected a column 12 (--column), found 11 columns named"},
      {"20 5 4\n40 6 5\n", "raw", 1, "expected a line of column names to find 'raw' in"},
      {"20 5 4\n40 6\n", "3", 2, "expected a gain in column 3, found 2 columns"},
      {"freq,a,b\n20,5,4\n40,6\n", "b", 3, "expected a gain in column 3, 'b', found 2 columns"},
      {"GraphicEQ: 20 1; 40 2\n", "2", 0,
       "picks a column of a table; this file is a GraphicEQ line"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.Text.substr(0, 40) + " --column " + fault.Column);
    TargetCurve curve;
    CurveError error;
    ASSERT_FALSE(eq_tools::ParseTargetCurve(fault.Text, {fault.Column}, &curve, &error));
    EXPECT_EQ(error.Line, fault.Line);
    EXPECT_NE(error.Expected.find(fault.Says), std::string::npos) << error.Expected;
  }
}

// Keywords in any case, a GraphicEQ line without points, words after a
// Preamp or filter line, and every limit at its value (accepted) and just
// beyond it (refused at its line).
TEST(TargetCurveForms, KeywordsInAnyCaseEmptyLinesTrailingWordsAndEachLimitAtItsEdge) {
  const struct {
    std::string Text;
    int Line;          // 0: accepted
    const char* Says;  // what a refusal says
  } cases[] = {
      {"PREAMP: -3 DB\nFILTER 1: ON PK FC 100 HZ GAIN 3 DB Q 1\n", 0, ""},
      {"preamp: -3 db\nfilter: on hsc fc 100 hz gain 3 db bw oct 1\n", 2,
       "expected a shelf's Q or its slope (LS 6dB), not both, and no BW"},
      {"graphiceq: 20 1; 40 2\n", 0, ""},
      {"GraphicEQ:\n", 1, "expected 'frequency gain' as point 1 of the GraphicEQ line, found ''"},
      {"GraphicEQ: ;\n", 1, "as point 1"},
      {"GraphicEQ:  ;  ;\n", 1, "as point 1"},
      {"Preamp: -3 dB extra\n", 1, "expected 'Preamp: GAIN dB'"},
      {"Preamp: -3 dB dB\n", 1, "expected 'Preamp: GAIN dB'"},
      {"Preamp: -3 Hz\n", 1, "expected 'Preamp: GAIN dB'"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB Q 1 extra\n", 1,
       "expected Fc, Gain, Q or BW Oct (each once), found 'extra'"},
      {"Filter: ON PK Fc 100 Hz Gain 3 dB Q 1 dB\n", 1, "(each once), found 'dB'"},
      {"1 0\n1000000 0\n", 0, ""},
      {"0.9999 0\n20 0\n", 1, "expected a frequency from 1 to 1000000 Hz, found '0.9999'"},
      {"20 0\n1000000.1 0\n", 2, "found '1000000.1'"},
      {"20 -200\n30 200\n", 0, ""},
      {"20 -200.01\n", 1, "expected a gain from -200 to +200 dB"},
      {"20 0\n30 200.01\n", 2, "expected a gain from -200 to +200 dB"},
      {"Preamp: 60 dB\n", 0, ""},
      {"Preamp: -60dB\n", 0, ""},
      {"Preamp: 60.01 dB\n", 1, "with a gain from -60 to +60"},
      {"Filter: ON PK Fc 1 Hz Gain -60 dB Q 0.01\n", 0, ""},
      {"Filter: ON PK Fc 23999.99 Hz Gain 60 dB Q 100\n", 0, ""},
      {"Filter: ON PK Fc 0.9999 Hz Gain 1 dB Q 1\n", 1, "expected Fc from 1 Hz to below 24000 Hz"},
      {"Filter: ON PK Fc 24000 Hz Gain 1 dB Q 1\n", 1, "expected Fc from 1 Hz to below 24000 Hz"},
      {"Filter: ON PK Fc 100 Hz Gain 60.001 dB Q 1\n", 1, "expected a filter gain from -60 to +60"},
      {"Filter: ON PK Fc 100 Hz Gain -60.001 dB Q 1\n", 1,
       "expected a filter gain from -60 to +60"},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 0.0099\n", 1, "expected Q from 0.01 to 100"},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB Q 100.01\n", 1, "expected Q from 0.01 to 100"},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB BW Oct 0.02\nFilter: ON PK Fc 100 Hz Gain 1 dB BW Oct "
       "10\n",
       0, ""},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB BW Oct 0.0199\n", 1, "expected a bandwidth from 0.02"},
      {"Filter: ON PK Fc 100 Hz Gain 1 dB BW Oct 10.01\n", 1, "expected a bandwidth from 0.02"},
      {"Filter: ON LS 1dB Fc 100 Hz Gain 60 dB\nFilter: ON HS 12dB Fc 100 Hz Gain -60 dB\n", 0, ""},
      {"Filter: ON LS 0.99dB Fc 100 Hz Gain 6 dB\n", 1, "expected a shelf slope from 1 to 12 dB"},
      {"Filter: ON HS 12.01dB Fc 100 Hz Gain 6 dB\n", 1, "expected a shelf slope from 1 to 12 dB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TargetCurve curve;
    CurveError error;
    const bool parsed = eq_tools::ParseTargetCurve(c.Text, &curve, &error);
    if (c.Line == 0) {
      EXPECT_TRUE(parsed) << error.Line << ": " << error.Expected;
      for (const double hz : eq_response::FitGridHz(0)) {
        ASSERT_TRUE(std::isfinite(curve.GainDb(hz))) << hz;
      }
      continue;
    }
    ASSERT_FALSE(parsed);
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_NE(error.Expected.find(c.Says), std::string::npos) << error.Expected;
  }
  const TargetCurve upper = Parsed("PREAMP: -3 DB\nFILTER 1: ON PK FC 100 HZ GAIN 3 DB Q 1\n");
  EXPECT_DOUBLE_EQ(upper.PreampDb, -3);
  EXPECT_NEAR(upper.GainDb(100), 0, 1e-9);
}

// Numbers that a parser once let through and that made the target infinite
// or not a number somewhere on the fit's grid (a Q of 1e-320 gave a gain of
// NaN, and the fit never ended), each refused at its line with the text found.
TEST(TargetCurveForms, NumbersThatWouldLeaveTheTargetNotFiniteAreRefused) {
  const struct {
    std::string Text;
    int Line;
    const char* Says;
  } cases[] = {
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1e-320\n", 1,
       "expected Q from 0.01 to 100, found '1e-320'"},
      {"Preamp: -3 dB\nFilter 1: ON LSC Fc 100 Hz Gain 6 dB Q 1e-310\n", 2, "found '1e-310'"},
      {"Filter 1: ON HSC Fc 8000 Hz Gain 6 dB Q 0.0099\n", 1, "found '0.0099'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 100.5\n", 1, "found '100.5'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q -0\n", 1, "found '-0'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1e308\n", 1, "found '1e308'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 0x1p-1074\n", 1, "expected a number after Q"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q inf\n", 1, "expected a number after Q"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q nan\n", 1, "expected a number after Q"},
      {"Filter 1: ON PK Fc 1e-310 Hz Gain 6 dB Q 1\n", 1,
       "expected Fc from 1 Hz to below 24000 Hz, found '1e-310'"},
      {"Filter 1: ON PK Fc 0.99 Hz Gain 6 dB Q 1\n", 1, "found '0.99'"},
      {"Filter 1: ON PK Fc 24000 Hz Gain 6 dB Q 1\n", 1, "found '24000'"},
      {"Filter 1: ON LSC Fc 1e308 Hz Gain 6 dB Q 1\n", 1, "found '1e308'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain 60.01 dB Q 1\n", 1,
       "expected a filter gain from -60 to +60 dB, found '60.01'"},
      {"Filter 1: ON PK Fc 1000 Hz Gain -1e308 dB Q 1\n", 1, "found '-1e308'"},
      {"Preamp: 1e308 dB\n", 1, "expected 'Preamp: GAIN dB' with a gain from -60 to +60"},
      {"Filter 1: ON PK Fc 1" + std::string(400, '0') + " Hz Gain 1 dB Q 1\n", 1,
       "expected a number after Fc"},
      {"GraphicEQ: 1e-310 0; 20 1\n", 1,
       "expected a frequency from 1 to 1000000 Hz, found '1e-310'"},
      {"GraphicEQ: 20 1; 30 -inf\n", 1, "expected a gain in dB, found '-inf'"},
      {"20 0\n1e308 1\n", 2, "found '1e308'"},
      {"0.5 0\n20 1\n", 1, "found '0.5'"},
      {"20 0\n30 -1e308\n", 2, "expected a gain from -200 to +200 dB"},
      {"20 0\n30 0." + std::string(500, '1') + "e-400\n", 2, "expected a gain in dB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 80));
    TargetCurve curve;
    CurveError error;
    ASSERT_FALSE(eq_tools::ParseTargetCurve(c.Text, &curve, &error));
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_NE(error.Expected.find(c.Says), std::string::npos) << error.Expected;
  }
}

// The other side of those limits: every filter at the edges of what is
// accepted has a finite gain at every frequency any set's fit asks about.
TEST(TargetCurveForms, FiltersAtTheEdgesOfTheLimitsHaveAFiniteGainEverywhere) {
  int checked = 0;
  for (const char* type : {"PK", "LSC", "HSC"}) {
    for (const char* hz : {"1", "23999.99"}) {
      for (const char* gain : {"-60", "60", "1e-310"}) {
        for (const char* q : {"0.01", "100"}) {
          const std::string text = std::string("Filter 1: ON ") + type + " Fc " + hz + " Hz Gain " +
                                   gain + " dB Q " + q + "\n";
          const TargetCurve curve = Parsed(text);
          for (std::int32_t rateIndex = 0; rateIndex < EQ_RATE_INDEX_COUNT; ++rateIndex) {
            for (const double at : eq_response::FitGridHz(rateIndex)) {
              ASSERT_TRUE(std::isfinite(curve.GainDb(at))) << text << at << " Hz";
            }
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 36);
}

// The engine's real response on the fit's grid for these levels.
std::vector<double> RealResponse(const EQ_Settings& settings, std::int32_t rateIndex,
                                 const std::vector<double>& gridHz) {
  const eq_response::EngineResponse response(settings, rateIndex);
  std::vector<double> db;
  for (const double hz : gridHz)
    db.push_back(response.GainDb(hz / eq_tools::kRateSets[rateIndex].RateHz));
  return db;
}

double SquaredError(const EQ_Settings& settings, const eq_response::LevelFit& fit,
                    std::int32_t rateIndex) {
  const std::vector<double> db = RealResponse(settings, rateIndex, fit.GridHz);
  double sum = 0;
  for (std::size_t i = 0; i < db.size(); ++i) sum += std::pow(db[i] - fit.TargetDb[i], 2);
  return sum;
}

EQ_Settings SettingsOf(const eq_response::LevelFit& fit) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = fit.PreampDb;
  std::memcpy(settings.BandDb, fit.BandDb, sizeof settings.BandDb);
  return settings;
}

eq_response::WholeLevels RoundedLevels(const eq_response::RealLevels& levels) {
  eq_response::WholeLevels whole{};
  for (std::size_t j = 0; j < levels.size(); ++j) {
    whole[j] = static_cast<std::int32_t>(std::lround(levels[j]));
  }
  return whole;
}

std::string Levels(const eq_response::LevelFit& fit) {
  std::string text = "preamp " + std::to_string(fit.PreampDb) + ", bands";
  for (const std::int32_t level : fit.BandDb) text += " " + std::to_string(level);
  return text;
}

TEST(LevelFit, TheGridRunsFrom20HzToTheSetsUpperLimit) {
  const double highest[EQ_RATE_INDEX_COUNT] = {20000, 20000, 10473.75, 5236.875, 7600, 3800};
  for (std::int32_t rateIndex = 0; rateIndex < EQ_RATE_INDEX_COUNT; ++rateIndex) {
    const std::vector<double> grid = eq_response::FitGridHz(rateIndex);
    EXPECT_DOUBLE_EQ(grid.front(), 20);
    EXPECT_NEAR(grid.back(), highest[rateIndex], 1e-6);
    // 24 points an octave, evenly spread over the logarithm of frequency.
    EXPECT_NEAR(std::log2(grid[1] / grid[0]), 1.0 / 24, 0.002);
  }
}

eq_response::WholeLevels WholeOf(std::int32_t preampDb,
                                 const std::int32_t (&bandDb)[EQ_BAND_COUNT]) {
  eq_response::WholeLevels levels{};
  std::copy(std::begin(bandDb), std::end(bandDb), levels.begin());
  levels[EQ_BAND_COUNT] = preampDb;
  return levels;
}

eq_response::WholeLevels WholeOf(const eq_response::LevelFit& fit) {
  return WholeOf(fit.PreampDb, fit.BandDb);
}

// The target that levels give through the engine's real response, on the
// fit's grid.
std::vector<double> MadeTarget(const eq_response::WholeLevels& levels, std::int32_t rateIndex) {
  EQ_Settings made{};
  made.Enabled = 1;
  made.PreampDb = levels[EQ_BAND_COUNT];
  std::copy(levels.begin(), levels.begin() + EQ_BAND_COUNT, made.BandDb);
  return RealResponse(made, rateIndex, eq_response::FitGridHz(rateIndex));
}

eq_response::LevelFit FitOnGrid(const std::vector<double>& target, std::int32_t rateIndex) {
  const std::vector<double> grid = eq_response::FitGridHz(rateIndex);
  return eq_response::FitLevels(
      [&](double hz) {
        // The target is read on the fit's own grid.
        for (std::size_t i = 0; i < grid.size(); ++i) {
          if (grid[i] == hz) return target[i];
        }
        ADD_FAILURE() << hz << " Hz is not on the grid";
        return 0.0;
      },
      rateIndex);
}

// Whole levels made through the real response come back exactly, except
// where overlapping bands (12, 14 and 16 kHz in the 44100 Hz set) reach
// nearly the same response with smaller levels: then those, within 0.1 dB.
TEST(LevelFit, LevelsMadeThroughTheRealResponseAreRecoveredOrSmallerOnesAsGood) {
  const struct {
    std::int32_t RateIndex;
    std::int32_t PreampDb;
    std::int32_t BandDb[EQ_BAND_COUNT];
    bool Exact;
  } cases[] = {
      {1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {1, 6, {0, 0, 0, 0, 8, 0, 0, 0, 0, 0}, true},
      {1, -3, {8, 6, 3, 1, 0, 0, 0, 0, 0, 0}, true},
      {1, 2, {-5, 4, -3, 2, -1, 6, -7, 0, 0, 0}, true},
      {1, 2, {-5, 4, -3, 2, -1, 6, -7, 3, -2, 5}, false},
      {1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 16, 0}, true},
      {0, -8, {12, 9, -6, 3, 0, -4, 7, 10, 11, 12}, true},
      {2, 4, {-16, 16, -10, 0, 5, -5, 10, -10, 15, -15}, true},
      {3, -1, {3, 3, 2, 0, -2, -4, -4, 2, 5, 6}, true},
  };
  for (const auto& c : cases) {
    const eq_response::WholeLevels made = WholeOf(c.PreampDb, c.BandDb);
    const eq_response::LevelFit fit = FitOnGrid(MadeTarget(made, c.RateIndex), c.RateIndex);
    SCOPED_TRACE("rate index " + std::to_string(c.RateIndex) + ": " + Levels(fit));
    if (c.Exact) {
      EXPECT_EQ(WholeOf(fit), made);
      EXPECT_LT(fit.RmsErrorDb, 1e-6);
      EXPECT_LT(fit.MaxErrorDb, 1e-6);
    } else {
      EXPECT_NE(WholeOf(fit), made);
      EXPECT_LT(eq_response::LevelSize(WholeOf(fit), c.RateIndex),
                eq_response::LevelSize(made, c.RateIndex) / 2);
      EXPECT_LE(fit.RmsErrorDb, 0.1);
    }
  }
}

// The continuous stage alone, no whole-level steps after it, finds levels
// made through the real response: its model is the engine's (the output's
// halving, each band's section, the slope of each level through its gain).
TEST(LevelFit, TheContinuousStageAloneRecoversLevelsMadeThroughTheRealResponse) {
  const struct {
    std::int32_t RateIndex;
    std::int32_t PreampDb;
    std::int32_t BandDb[EQ_BAND_COUNT];
  } cases[] = {
      {1, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, -9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, 6, {0, 0, 0, 0, 8, 0, 0, 0, 0, 0}},
      {1, 2, {-5, 4, -3, 2, -1, 6, -7, 3, -2, 5}},
      {0, -8, {12, 9, -6, 3, 0, -4, 7, 10, 11, 12}},
      {2, 4, {-16, 16, -10, 0, 5, -5, 10, -10, 15, -15}},
      {3, -1, {3, 3, 2, 0, -2, -4, -4, 2, 5, 6}},
      {5, -2, {2, 2, 2, 2, -4, 6, -6, 8, -8, 10}},  // bands 0 to 3 coincide there
  };
  for (const auto& c : cases) {
    const eq_response::WholeLevels made = WholeOf(c.PreampDb, c.BandDb);
    const eq_response::RealLevels found =
        eq_response::SolveContinuousLevels(MadeTarget(made, c.RateIndex), c.RateIndex, 0);
    for (std::size_t j = 0; j < made.size(); ++j) {
      EXPECT_NEAR(found[j], made[j], 0.02)
          << "rate index " << c.RateIndex << (j == EQ_BAND_COUNT ? ", preamp" : ", band ") << j;
    }
  }
}

// The whole-level search reaches the ends of the range: from a band or the
// preamp at 15 where the target was made with 16, it takes the last step.
TEST(LevelFit, TheWholeLevelSearchReachesPlusAndMinus16) {
  for (const std::int32_t rateIndex : {1, 2}) {
    for (const std::size_t word :
         {std::size_t{0}, std::size_t{4}, std::size_t{9}, std::size_t{EQ_BAND_COUNT}}) {
      for (const std::int32_t end : {-16, 16}) {
        eq_response::WholeLevels made{};
        made[EQ_BAND_COUNT] = word == EQ_BAND_COUNT ? end : 3;
        made[word] = end;
        eq_response::WholeLevels start = made;
        start[word] = end > 0 ? 15 : -15;
        EXPECT_EQ(eq_response::SearchWholeLevels(start, MadeTarget(made, rateIndex), rateIndex, 0),
                  made)
            << "rate index " << rateIndex << ", word " << word << " at " << end;
      }
    }
  }
}

// The largest error reported is the largest difference between the real
// response of the levels chosen and the target over the grid, at the grid
// frequency where it is, and the RMS error that of the same differences.
TEST(LevelFit, TheReportedErrorsAreThoseOfTheRealResponseOverTheGrid) {
  for (const std::string& text :
       {std::string("Filter: ON PK Fc 1000 Hz Gain -10 dB Q 4.3\n"), HeadphoneCorrection(),
        std::string("GraphicEQ: 20 0; 9000 0; 10400 -9\n"),
        std::string("GraphicEQ: 20 2; 300 2; 310 -4; 330 2\n")}) {
    const TargetCurve target = Parsed(text);
    for (const std::int32_t rateIndex : {1, 2}) {
      const eq_response::LevelFit fit =
          eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, rateIndex);
      SCOPED_TRACE(text.substr(0, 50) + "rate index " + std::to_string(rateIndex));
      const std::vector<double> real = RealResponse(SettingsOf(fit), rateIndex, fit.GridHz);
      ASSERT_EQ(fit.ResultDb.size(), real.size());
      double largest = 0, largestHz = 0, squares = 0;
      for (std::size_t i = 0; i < real.size(); ++i) {
        EXPECT_NEAR(fit.ResultDb[i], real[i], 1e-9);
        EXPECT_NEAR(fit.TargetDb[i], target.GainDb(fit.GridHz[i]), 1e-12);
        const double difference = std::fabs(real[i] - target.GainDb(fit.GridHz[i]));
        squares += difference * difference;
        if (difference > largest) largest = difference, largestHz = fit.GridHz[i];
      }
      EXPECT_NEAR(fit.MaxErrorDb, largest, 1e-9);
      EXPECT_EQ(fit.MaxErrorHz, largestHz);
      EXPECT_NEAR(fit.RmsErrorDb, std::sqrt(squares / static_cast<double>(real.size())), 1e-9);
      EXPECT_GE(fit.MaxErrorDb, fit.RmsErrorDb);
      EXPECT_GT(fit.MaxErrorDb, 0.1);
    }
  }
}

// The RMS error of flat bands with the best of the 33 preamps.
double FlatRmsErrorDb(const eq_response::LevelFit& fit, std::int32_t rateIndex) {
  double best = HUGE_VAL;
  for (std::int32_t preamp = -16; preamp <= 16; ++preamp) {
    best = std::min(best, SquaredError(FlatSettings(preamp, 0), fit, rateIndex));
  }
  return std::sqrt(best / static_cast<double>(fit.GridHz.size()));
}

// Fits a person would choose: never worse than flat bands with the best
// preamp (a short tilt below 30 Hz once got bands 8 and 9 at -1 and +1, RMS
// 0.17 dB, where flat bands give 0.14), and a high shelf followed by levels
// that rise into it (a +4.5 dB shelf once got band 8 at -16 beside band 9
// at +7, to gain 0.08 dB RMS over levels that rise).
TEST(LevelFit, NeverWorseThanFlatBandsAndAShelfGetsLevelsThatRiseIntoIt) {
  const TargetCurve tilt = Parsed("GraphicEQ: 20 -3; 30 -2\n");
  for (std::int32_t rateIndex = 0; rateIndex < EQ_RATE_INDEX_COUNT; ++rateIndex) {
    const eq_response::LevelFit fit =
        eq_response::FitLevels([&](double hz) { return tilt.GainDb(hz); }, rateIndex);
    SCOPED_TRACE("rate index " + std::to_string(rateIndex) + ": " + Levels(fit));
    EXPECT_EQ(std::vector<std::int32_t>(fit.BandDb, fit.BandDb + EQ_BAND_COUNT),
              std::vector<std::int32_t>(EQ_BAND_COUNT, 0));
    EXPECT_NEAR(fit.RmsErrorDb, FlatRmsErrorDb(fit, rateIndex), 1e-12);
  }
  // Never worse than flat, on the targets of every other test here.
  for (const std::string& text :
       {HeadphoneCorrection(), CorrectionCsv(),
        std::string("Filter: ON PK Fc 1000 Hz Gain -30 dB Q 29\n"),
        std::string("GraphicEQ: 20 8; 25 -8; 31 8; 40 -8; 50 8; 20000 0\n"),
        std::string("Filter: ON LS Fc 105 Hz Gain 6 dB\nFilter: ON HS Fc 10000 Hz Gain -6 dB\n")}) {
    const TargetCurve target = Parsed(text);
    for (const std::int32_t rateIndex : {1, 3, 5}) {
      const eq_response::LevelFit fit =
          eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, rateIndex);
      EXPECT_LE(fit.RmsErrorDb, FlatRmsErrorDb(fit, rateIndex) + 1e-12)
          << text.substr(0, 60) << " rate index " << rateIndex;
    }
  }

  for (const char* shelf :
       {"Filter 1: ON HSC Fc 8000 Hz Gain 4.5 dB Q 0.7\n", "Filter: ON HS Fc 8000 Hz Gain 4.5 dB\n",
        "Filter: ON HS Fc 6000 Hz Gain 3 dB\n"}) {
    const TargetCurve target = Parsed(shelf);
    for (const std::int32_t rateIndex : {0, 1}) {
      const eq_response::LevelFit fit =
          eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, rateIndex);
      SCOPED_TRACE(std::string(shelf) + "rate index " + std::to_string(rateIndex) + ": " +
                   Levels(fit));
      std::printf("%s  rate index %d: %s; RMS error %.2f dB, largest %.2f dB\n",
                  std::string(shelf, std::strlen(shelf) - 1).c_str(), rateIndex,
                  Levels(fit).c_str(), fit.RmsErrorDb, fit.MaxErrorDb);
      EXPECT_EQ(fit.BandDb[0], 0);
      for (int band = 1; band < EQ_BAND_COUNT; ++band) {
        EXPECT_GE(fit.BandDb[band], fit.BandDb[band - 1]) << band;
      }
      EXPECT_GT(fit.BandDb[9], 0);
      // Within 0.1 dB RMS of the fit without the preference for small levels.
      const eq_response::WholeLevels unrestrained = eq_response::SearchWholeLevels(
          RoundedLevels(eq_response::SolveContinuousLevels(fit.TargetDb, rateIndex, 0)),
          fit.TargetDb, rateIndex, 0);
      EQ_Settings settings{};
      settings.PreampDb = unrestrained[EQ_BAND_COUNT];
      std::copy(unrestrained.begin(), unrestrained.begin() + EQ_BAND_COUNT, settings.BandDb);
      const double unrestrainedRms = std::sqrt(SquaredError(settings, fit, rateIndex) /
                                               static_cast<double>(fit.GridHz.size()));
      EXPECT_LE(fit.RmsErrorDb, unrestrainedRms + 0.1);
    }
  }
}

TEST(LevelFit, AFlatTargetGivesFlatBandsAndThePreampThatUndoesTheHalving) {
  for (const double levelDb : {0.0, -6.0, 3.0}) {
    const eq_response::LevelFit fit = eq_response::FitLevels([&](double) { return levelDb; }, 1);
    for (const std::int32_t level : fit.BandDb) EXPECT_EQ(level, 0) << Levels(fit);
    // The output stage halves (-6.02 dB): the preamp makes up for it.
    EXPECT_EQ(fit.PreampDb, std::lround(levelDb + 6)) << Levels(fit);
    EXPECT_LT(fit.RmsErrorDb, 0.05);
  }
}

TEST(LevelFit, ASingleBandTargetAtABandsCentreRecoversThatBand) {
  // A peak of one band's own width (one octave between its -3 dB points),
  // on a target that is otherwise the input's level.
  const struct {
    std::int32_t RateIndex;
    int Band;
    double GainDb;
  } cases[] = {{1, 4, 8}, {1, 5, -6}, {1, 2, 10}, {2, 6, -9}, {0, 3, 5}};
  for (const auto& c : cases) {
    const double centreHz = eq_tools::kRateSets[c.RateIndex].CentresHz[c.Band];
    char text[128];
    std::snprintf(text, sizeof text, "Filter 1: ON PK Fc %g Hz Gain %g dB Q 1.41\n", centreHz,
                  c.GainDb);
    const TargetCurve target = Parsed(text);
    const eq_response::LevelFit fit =
        eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, c.RateIndex);
    SCOPED_TRACE(std::string(text) + Levels(fit));
    EXPECT_NEAR(fit.BandDb[c.Band], c.GainDb, 1);
    EXPECT_NEAR(fit.PreampDb, 6, 1);  // the halving made up for, give or take the neighbours
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      if (band != c.Band) {
        EXPECT_LE(std::abs(fit.BandDb[band]), std::fabs(c.GainDb) / 3) << band;
      }
    }
  }
}

TEST(LevelFit, ARealisticHeadphoneCorrectionIsFollowedWithinItsErrorFigures) {
  const TargetCurve target = Parsed(HeadphoneCorrection());
  ASSERT_EQ(target.Points.size(), 120u);
  const eq_response::LevelFit fit =
      eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, 1);
  std::printf(
      "headphone correction, 120 points: %s; RMS error %.2f dB, largest %.2f dB at %.0f Hz\n",
      Levels(fit).c_str(), fit.RmsErrorDb, fit.MaxErrorDb, fit.MaxErrorHz);
  RecordProperty("RmsErrorDb", std::to_string(fit.RmsErrorDb));
  RecordProperty("MaxErrorDb", std::to_string(fit.MaxErrorDb));
  EXPECT_LT(fit.RmsErrorDb, 1.0);
  EXPECT_LT(fit.MaxErrorDb, 2.5);
  // The shape is there: the dip is the lowest band, the shelf lifts the bass
  // over the mids, the treble rises.
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    if (band != 5) {
      EXPECT_LT(fit.BandDb[5], fit.BandDb[band]) << Levels(fit);
    }
  }
  EXPECT_GT(fit.BandDb[0], fit.BandDb[3]);
  EXPECT_GT(fit.BandDb[9], fit.BandDb[6]);

  // Whole levels where no single step of 1 dB of any one level helps.
  const EQ_Settings chosen = SettingsOf(fit);
  const double chosenError = SquaredError(chosen, fit, 1);
  EXPECT_NEAR(std::sqrt(chosenError / static_cast<double>(fit.GridHz.size())), fit.RmsErrorDb,
              1e-9);
  for (int word = 0; word <= EQ_BAND_COUNT; ++word) {
    for (const int step : {-1, 1}) {
      EQ_Settings trial = chosen;
      std::int32_t& level = word == EQ_BAND_COUNT ? trial.PreampDb : trial.BandDb[word];
      level += step;
      if (level < -16 || level > 16) continue;
      EXPECT_GE(SquaredError(trial, fit, 1), chosenError) << "word " << word << " step " << step;
    }
  }
}

// The fit ends, with levels in range, whatever the target: a fuzz-style run
// over targets made of extreme finite numbers, and targets that are not
// numbers at some points (the loops once waited for an error below NaN).
TEST(LevelFit, EndsWithLevelsInRangeForAnyTarget) {
  const double extremes[] = {0.0,  -0.0,  1e-310, -1e-310, 1e308, -1e308, 4.9e-324,
                             60.0, -60.0, 200.0,  -200.0,  1e6,   -1e6,   123.456};
  std::uint64_t state = 0x9E3779B97F4A7C15u;  // a fixed seed: the same targets every run
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  const auto check = [](const eq_response::LevelFit& fit, const std::string& what) {
    EXPECT_GE(fit.PreampDb, -16) << what;
    EXPECT_LE(fit.PreampDb, 16) << what;
    for (const std::int32_t level : fit.BandDb) {
      EXPECT_GE(level, -16) << what;
      EXPECT_LE(level, 16) << what;
    }
    EXPECT_EQ(fit.ResultDb.size(), fit.GridHz.size()) << what;
  };
  for (int round = 0; round < 12; ++round) {
    // A few segments, each an extreme value or a random one, a step or a ramp.
    const std::uint64_t seed = next();
    std::vector<double> values;
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t pick = next();
      values.push_back(pick % 3 == 0 ? static_cast<double>(pick % 4001) / 10 - 200
                                     : extremes[pick % std::size(extremes)]);
    }
    const std::int32_t rateIndex = static_cast<std::int32_t>(seed % EQ_RATE_INDEX_COUNT);
    const eq_response::LevelFit fit = eq_response::FitLevels(
        [&](double hz) {
          const auto at = static_cast<std::size_t>(std::log2(hz / 20) / 1.7) % values.size();
          return values[at];
        },
        rateIndex);
    check(fit, "round " + std::to_string(round));
  }
  for (const double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const eq_response::LevelFit fit =
        eq_response::FitLevels([&](double hz) { return hz > 1000 ? odd : 3.0; }, 1);
    check(fit, std::to_string(odd));
  }
}

class EqctlImport : public testing::Test {
 protected:
  ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    return RunProgram(arguments);
  }
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    WriteFile(Path(name), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  bool Exists(const std::string& path) const { return access(path.c_str(), F_OK) == 0; }
  std::uint32_t SignalWord() const { return store_.SignalWord(); }

  TempStore store_;
};

TEST_F(EqctlImport, StoresTheFittedLevelsAndThenRaisesTheSignal) {
  Write("headphones.txt", HeadphoneCorrection());
  // Another program's words that the import does not set stay.
  EQ_Settings before = FlatSettings(0, 0);
  before.Enabled = 0;
  before.Reserved = 0x5EED;
  ASSERT_EQ(settings_writer::WriteSettingsValue(&before, sizeof before), 0);

  const ProgramResult result = Run({"import", Path("headphones.txt"), "--plot", Path("fit.svg")});
  ASSERT_EQ(result.Status, 0) << result.Err;
  std::printf("%s", result.Out.c_str());
  EXPECT_NE(result.Out.find("GraphicEQ line, 120 points"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("error against the target: RMS "), std::string::npos);
  EXPECT_NE(result.Out.find("stored, and the change signal raised"), std::string::npos);

  const TargetCurve target = Parsed(HeadphoneCorrection());
  const eq_response::LevelFit fit =
      eq_response::FitLevels([&](double hz) { return target.GainDb(hz); }, 1);
  EQ_Settings expected = SettingsOf(fit);
  expected.Reserved = 0x5EED;
  EXPECT_EQ(ReadFile(store_.ValuePath()), BytesOf(expected));
  EXPECT_NE(SignalWord(), 0u);

  const std::vector<std::uint8_t> svg = ReadFile(Path("fit.svg"));
  const std::string text(svg.begin(), svg.end());
  EXPECT_NE(text.find("target: " + Path("headphones.txt")), std::string::npos);
  EXPECT_NE(text.find("stroke=\"#c02020\""), std::string::npos);
}

TEST_F(EqctlImport, ACorrectionCsvGivesTheCorrectionAndColumnTakesAnother) {
  Write("autoeq.csv", CorrectionCsv());
  const ProgramResult correction = Run({"import", Path("autoeq.csv"), "--dry-run"});
  ASSERT_EQ(correction.Status, 0) << correction.Err;
  EXPECT_NE(correction.Out.find("gains from column 6, 'equalization'"), std::string::npos)
      << correction.Out;
  EXPECT_NE(correction.Out.find("band 5   3000 Hz  -"), std::string::npos) << correction.Out;
  EXPECT_EQ(correction.Err, "");

  const ProgramResult raw = Run({"import", Path("autoeq.csv"), "--dry-run", "--column", "raw"});
  ASSERT_EQ(raw.Status, 0) << raw.Err;
  EXPECT_NE(raw.Out.find("band 5   3000 Hz  +"), std::string::npos) << raw.Out;

  Write("plain.csv", "hz,left,right\n20,1,2\n20000,1,2\n");
  const ProgramResult note = Run({"import", Path("plain.csv"), "--dry-run"});
  ASSERT_EQ(note.Status, 0) << note.Err;
  EXPECT_EQ(note.Err, "eqctl: note: " + Path("plain.csv") +
                          ":1: no column is named equalization, or gain, db or correction: using "
                          "column 2, 'left' (--column NAME or N takes another)\n");
  const ProgramResult one = Run({"import", Path("plain.csv"), "--dry-run", "--column", "1"});
  EXPECT_EQ(one.Status, 2);
  EXPECT_EQ(one.Err,
            "eqctl: --column 1: expected a column from 2 (column 1 is the frequency), or a name\n");
  const ProgramResult missing = Run({"import", Path("plain.csv"), "--column", "centre"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("plain.csv:1: expected a column named 'centre'"), std::string::npos)
      << missing.Err;
  EXPECT_FALSE(Exists(store_.ValuePath()));
}

// A room-measurement export: sound pressure levels around 80 dB, with its
// phase, under the program's comment lines.
std::string RoomMeasurement() {
  std::string text =
      "* Measurement data measured by a room-measurement program\n"
      "* Format: 1/48 octave smoothing\n* Freq(Hz) SPL(dB) Phase(degrees)\n";
  for (int i = 0; i < 200; ++i) {
    const double hz = 20 * std::pow(1000.0, i / 199.0);
    char line[80];
    std::snprintf(line, sizeof line, "%.3f %.3f %.1f\n", hz,
                  80 + 4 * std::exp(-std::pow(std::log2(hz / 80) / 0.7, 2)), -0.01 * i);
    text += line;
  }
  return text;
}

// A measurement is not stored as all levels at +16 (its fit's error of 53 dB
// reported below it), and neither is a fit that misses by more than 10 dB:
// each is refused with nothing stored and no plot drawn, until asked for.
TEST_F(EqctlImport, AMeasurementOrAFitThatMissesByMuchIsRefusedUntilAskedFor) {
  Write("room.txt", RoomMeasurement());
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> arguments = {"import", Path("room.txt"), "--plot", Path("room.svg")};
    if (dryRun) arguments.push_back("--dry-run");
    const ProgramResult result = Run(arguments);
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Err, "eqctl: " + Path("room.txt") +
                              ": looks like a measurement (levels around +80 dB), not a "
                              "correction: export the correction or pass --normalize\n");
    EXPECT_EQ(result.Out, "");
    EXPECT_FALSE(Exists(Path("room.svg")));
    EXPECT_FALSE(Exists(store_.ValuePath()));
  }
  const ProgramResult normalized = Run({"import", Path("room.txt"), "--normalize", "--dry-run"});
  ASSERT_EQ(normalized.Status, 0) << normalized.Err;
  EXPECT_NE(normalized.Err.find("room.txt: --normalize: the target moved by -80."),
            std::string::npos)
      << normalized.Err;
  // The measurement's own shape, around 0 dB: the bass bump, the preamp
  // making up for the halving.
  EXPECT_NE(normalized.Out.find("preamp       +6 dB"), std::string::npos) << normalized.Out;
  EXPECT_NE(normalized.Out.find("band 0     60 Hz  +"), std::string::npos) << normalized.Out;

  // A notch of 30 dB a twentieth of an octave wide: no band comes near it.
  Write("notch.txt", "Filter 1: ON PK Fc 1000 Hz Gain -30 dB Q 29\n");
  const ProgramResult missed = Run({"import", Path("notch.txt"), "--plot", Path("notch.svg")});
  EXPECT_EQ(missed.Status, 2);
  EXPECT_NE(missed.Out.find("error against the target: RMS"), std::string::npos) << missed.Out;
  EXPECT_NE(missed.Err.find("notch.txt: the fit misses the target by up to "), std::string::npos)
      << missed.Err;
  EXPECT_NE(missed.Err.find("more than 10 dB: nothing stored or drawn"), std::string::npos)
      << missed.Err;
  EXPECT_FALSE(Exists(Path("notch.svg")));
  EXPECT_FALSE(Exists(store_.ValuePath()));
  EXPECT_FALSE(Exists(store_.EventPath()));

  const ProgramResult drawn =
      Run({"import", Path("notch.txt"), "--force", "--dry-run", "--plot", Path("notch.svg")});
  EXPECT_EQ(drawn.Status, 0) << drawn.Err;
  EXPECT_TRUE(Exists(Path("notch.svg")));
  EXPECT_FALSE(Exists(store_.ValuePath()));
  const ProgramResult forced = Run({"import", Path("notch.txt"), "--force"});
  EXPECT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_TRUE(Exists(store_.ValuePath()));

  // A published correction whose treble-shelf cut the bands cannot follow
  // at 20 kHz, missed there by more than 6 dB, is taken.
  Write("published.txt",
        "Preamp: -6.4 dB\nFilter 1: ON LSC Fc 105 Hz Gain 6.7 dB Q 0.70\n"
        "Filter 2: ON PK Fc 101 Hz Gain -2.4 dB Q 0.32\nFilter 3: ON PK Fc 861 Hz Gain -2.3 dB Q "
        "1.86\nFilter 4: ON PK Fc 1968 Hz Gain 5.1 dB Q 2.37\n"
        "Filter 5: ON HSC Fc 10000 Hz Gain -2.6 dB Q 0.70\n");
  const ProgramResult published = Run({"import", Path("published.txt"), "--dry-run"});
  EXPECT_EQ(published.Status, 0) << published.Err;
  const auto largest = published.Out.find("largest ");
  ASSERT_NE(largest, std::string::npos) << published.Out;
  EXPECT_GT(std::stod(published.Out.substr(largest + 8)), 6) << published.Out;
}

TEST_F(EqctlImport, AFilterListAsPeopleHaveThemIsImportedWithANoteForEachLineLeftOut) {
  Write("config.txt",
        "Device: Headphones\nChannel: L R\nPreamp: -6.2dB\nFilter: ON LS Fc 105 Hz Gain 6.0 dB\n"
        "Filter 2: ON PK Fc 3000 Hz Gain -4,5 dB BW Oct 1,5\nFilter 3: ON HS 6dB Fc 9000 Hz Gain "
        "3 dB\nFilter 4: ON HP Fc 20 Hz\n");
  const ProgramResult result = Run({"import", Path("config.txt")});
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_NE(result.Out.find("filter list, 3 filters on, preamp -6.2 dB"), std::string::npos)
      << result.Out;
  const std::string file = "eqctl: note: " + Path("config.txt");
  EXPECT_EQ(result.Err,
            file +
                ":1: 'Device: Headphones' names a device: the curve is used for this equalizer\n" +
                file +
                ":2: 'Channel: L R' names channels: the equalizer sets every channel alike, so the "
                "curve is used for all of them\n" +
                file +
                ":7: skipped the 'HP' filter: a graphic equalizer cannot follow a low-pass, "
                "high-pass, band-pass, notch or all-pass filter\n");
  EXPECT_TRUE(Exists(store_.ValuePath()));
}

TEST_F(EqctlImport, MessagesShowTheFilesBytesEscapedAndCutLongLines) {
  const auto holdsControlBytes = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
    });
  };
  Write("escapes.txt", "Filter: ON PK Fc 100 Hz Gain \x1b]0;owned\x07\x1b[2J dB Q 1\n");
  const ProgramResult titled = Run({"import", Path("escapes.txt"), "--dry-run"});
  EXPECT_EQ(titled.Status, 2);
  EXPECT_EQ(titled.Err,
            "eqctl: " + Path("escapes.txt") +
                ":1: expected a number after Gain, found '\\x1b]0;owned\\x07\\x1b[2J'\n");

  Write("long.csv", "20," + std::string(5000, '7') + "\n");
  const ProgramResult cut = Run({"import", Path("long.csv"), "--dry-run"});
  EXPECT_EQ(cut.Status, 2);
  EXPECT_EQ(cut.Err, "eqctl: " + Path("long.csv") + ":1: expected a gain in dB, found '" +
                         std::string(40, '7') + "...'\n");

  std::string junk;
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  Write("junk.bin", junk);
  const ProgramResult shown = Run({"import", Path("junk.bin"), "--dry-run"});
  EXPECT_EQ(shown.Status, 2);
  EXPECT_FALSE(holdsControlBytes(shown.Err)) << shown.Err;
  EXPECT_LT(shown.Err.size(), 300u) << shown.Err;

  // The file's name, in the messages and in the summary of the fit.
  const std::string named = "\x1b[2Jflat.csv";
  Write(named, "20 0\n20000 0\n");
  const ProgramResult fitted = Run({"import", Path(named), "--dry-run"});
  EXPECT_EQ(fitted.Status, 0) << fitted.Err;
  EXPECT_FALSE(holdsControlBytes(fitted.Out)) << fitted.Out;
  EXPECT_NE(fitted.Out.find("\\x1b[2Jflat.csv (table"), std::string::npos) << fitted.Out;
  const ProgramResult missing = Run({"import", Path("\x1b[2Jnone.csv")});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_FALSE(holdsControlBytes(missing.Err)) << missing.Err;
}

TEST_F(EqctlImport, ADryRunOrAFaultyFileWritesNothing) {
  Write("flat.csv", "frequency,gain\n20,0\n20000,0\n");
  const ProgramResult dry = Run({"import", Path("flat.csv"), "--dry-run", "--rate-index", "2"});
  ASSERT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_NE(dry.Out.find("--preamp +6 --bands 0,0,0,0,0,0,0,0,0,0"), std::string::npos) << dry.Out;
  EXPECT_NE(dry.Out.find("22050 Hz set (rate index 2)"), std::string::npos) << dry.Out;
  EXPECT_NE(dry.Out.find("nothing stored"), std::string::npos);
  EXPECT_FALSE(Exists(store_.ValuePath()));
  EXPECT_FALSE(Exists(store_.EventPath()));

  const struct {
    const char* Name;
    std::string Text;
    const char* Message;
  } faults[] = {
      {"graphic.txt", "GraphicEQ: 20 1; 40 x\n", "graphic.txt:1: expected a gain in dB, found 'x'"},
      {"table.csv", "# measured\nfrequency,gain\n20,1\n10,2\n",
       "table.csv:4: expected frequencies that rise, found '10' after 20 Hz"},
      {"filters.txt",
       "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc 1000 Hz Q 1\n",
       "filters.txt:3: expected Gain in the filter, found none"},
  };
  for (const auto& fault : faults) {
    Write(fault.Name, fault.Text);
    const ProgramResult result = Run({"import", Path(fault.Name), "--plot", Path("no.svg")});
    EXPECT_EQ(result.Status, 2) << fault.Name;
    // One plain line naming the file, the line and what was expected.
    EXPECT_EQ(result.Err, "eqctl: " + Path(fault.Message) + "\n");
    EXPECT_EQ(result.Out, "");
    EXPECT_FALSE(Exists(store_.ValuePath()));
    EXPECT_FALSE(Exists(store_.EventPath()));
    EXPECT_FALSE(Exists(Path("no.svg")));
  }
  // The files that once kept the fit from ending: refused, promptly.
  const struct {
    const char* Name;
    const char* Text;
    const char* Message;
  } hostile[] = {
      {"q.txt", "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1e-320\n",
       "q.txt:1: expected Q from 0.01 to 100, found '1e-320'"},
      {"lsc.txt", "Preamp: -2 dB\nFilter 1: ON LSC Fc 100 Hz Gain 6 dB Q 1e-310\n",
       "lsc.txt:2: expected Q from 0.01 to 100, found '1e-310'"},
      {"fc.txt", "Filter 1: ON PK Fc 1e-310 Hz Gain 6 dB Q 1\n",
       "fc.txt:1: expected Fc from 1 Hz to below 24000 Hz, found '1e-310'"},
      {"point.csv", "frequency,gain\n1e-310,1\n20,0\n",
       "point.csv:2: expected a frequency from 1 to 1000000 Hz, found '1e-310'"},
  };
  for (const auto& fault : hostile) {
    Write(fault.Name, fault.Text);
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> arguments = {"import", Path(fault.Name)};
      if (dryRun) arguments.push_back("--dry-run");
      arguments.insert(arguments.begin(), ToolPath("eqctl"));
      const ProgramResult result = RunProgram(arguments, "", 10);
      EXPECT_EQ(result.Status, 2) << fault.Name;
      EXPECT_EQ(result.Err, "eqctl: " + Path(fault.Message) + "\n");
      EXPECT_FALSE(Exists(store_.ValuePath()));
    }
  }
  const ProgramResult missing = Run({"import", Path("nowhere.txt")});
  EXPECT_EQ(missing.Status, 1);
  const ProgramResult png = Run({"import", Path("flat.csv"), "--plot", Path("fit.png")});
  EXPECT_EQ(png.Status, 2);
  EXPECT_FALSE(Exists(store_.ValuePath()));
}

}  // namespace
