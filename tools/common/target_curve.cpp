#include "target_curve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "quoted_input.h"
#include "text_lines.h"

namespace eq_tools {
namespace {

// Beyond these a file holds something else than a correction or a
// measurement (a sound pressure level of 90 dB still passes). Within them
// the target is a finite number at every frequency of the fit: a centre or
// a point below 1 Hz, or a Q near 0, would make it infinite or not a number.
constexpr double kLowestHz = 1;
constexpr double kHighestHz = 1e6;
constexpr double kLargestDb = 200;
constexpr double kLargestFilterDb = 60;
constexpr double kSmallestQ = 0.01;
constexpr double kLargestQ = 100;
constexpr double kNarrowestOctaves = 0.02;  // Q 72
constexpr double kWidestOctaves = 10;       // Q 0.03
constexpr double kGentlestShelfDb = 1;      // dB an octave
constexpr double kSteepestShelfDb = 12;

bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != word[i]) return false;
  }
  return true;
}

bool SameWord(std::string_view text, std::string_view lowerWord) {
  return text.size() == lowerWord.size() && StartsWithWord(text, lowerWord);
}

// A decimal number with an optional sign, the whole text, and finite. With
// `decimalComma`, one comma may stand for the point ("2,68"), as files
// written where that is the custom have it.
bool ParseNumber(std::string_view text, double* value, bool decimalComma = false) {
  std::string pointed;
  if (decimalComma && text.find(',') != std::string_view::npos &&
      text.find(',') == text.rfind(',') && text.find('.') == std::string_view::npos) {
    pointed = std::string(text);
    pointed[pointed.find(',')] = '.';
    text = pointed;
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) {
    return false;
  }
  *value = parsed;
  return true;
}

// A number with its unit after it, in the same word ("105Hz", "-6.2dB") or
// not at all; decimal commas allowed.
bool ParseNumberWithUnit(std::string_view text, std::string_view lowerUnit, double* value) {
  if (ParseNumber(text, value, true)) return true;
  if (text.size() <= lowerUnit.size() ||
      !SameWord(text.substr(text.size() - lowerUnit.size()), lowerUnit)) {
    return false;
  }
  return ParseNumber(text.substr(0, text.size() - lowerUnit.size()), value, true);
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// The lines that say something; a line starting with '*' is a comment too.
std::vector<TextLine> CurveLines(std::string_view text, int* lineCount) {
  std::vector<TextLine> lines = ContentLines(text, lineCount);
  std::erase_if(lines, [](const TextLine& line) { return line.Content.front() == '*'; });
  return lines;
}

// A column name without the double quotes some programs put around it.
std::string_view Unquoted(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// "Gain (dB)", "correction_db", "SPL dB": a name with gain, db or correction
// as one of its words.
bool NamedLikeAGain(const std::string& lowerName) {
  std::size_t at = 0;
  while (at < lowerName.size()) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    std::size_t end = at;
    while (end < lowerName.size() && isLetter(lowerName[end])) ++end;
    const std::string_view word = std::string_view(lowerName).substr(at, end - at);
    if (word == "gain" || word == "db" || word == "correction") return true;
    at = end + 1;
  }
  return false;
}

class Parser {
 public:
  Parser(const CurveReading& reading, CurveError* error) : reading_(reading), error_(error) {}

  bool Fail(int line, std::string expected) {
    *error_ = {line, std::move(expected)};
    return false;
  }

  // One "F G" point, appended to `points` when it rises above the last one.
  bool AddPoint(int line, std::string_view hzText, std::string_view dbText,
                std::vector<CurvePoint>* points, bool decimalComma) {
    double hz = 0, db = 0;
    if (!ParseNumber(hzText, &hz, decimalComma)) {
      return Fail(line, "expected a frequency in Hz, found " + QuotedInput(hzText));
    }
    if (!ParseNumber(dbText, &db, decimalComma))
      return Fail(line, "expected a gain in dB, found " + QuotedInput(dbText));
    if (!(hz >= kLowestHz && hz <= kHighestHz)) {
      return Fail(line, "expected a frequency from 1 to 1000000 Hz, found " + QuotedInput(hzText));
    }
    if (std::fabs(db) > kLargestDb) {
      return Fail(line, "expected a gain from -200 to +200 dB, found " + QuotedInput(dbText));
    }
    if (!points->empty() && hz <= points->back().Hz) {
      return Fail(line, "expected frequencies that rise, found " + QuotedInput(hzText) + " after " +
                            FormatHz(points->back().Hz));
    }
    points->push_back({hz, db});
    return true;
  }

  bool GraphicEq(const std::vector<TextLine>& lines, TargetCurve* curve) {
    const TextLine& line = lines.front();
    const std::string_view body = line.Content.substr(line.Content.find(':') + 1);
    const std::vector<std::string_view> items = SplitOn(body, ';');
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A ';' after the last point is common.
      if (items[i].empty() && i + 1 == items.size() && i > 0) break;
      const std::vector<std::string_view> words = SplitWords(items[i]);
      if (words.size() != 2) {
        return Fail(line.Number, "expected 'frequency gain' as point " + std::to_string(i + 1) +
                                     " of the GraphicEQ line, found " + QuotedInput(items[i]));
      }
      if (!AddPoint(line.Number, words[0], words[1], &curve->Points, true)) return false;
    }
    if (lines.size() > 1) {
      return Fail(lines[1].Number, "expected nothing after the GraphicEQ line, found " +
                                       QuotedInput(lines[1].Content));
    }
    curve->Source = TargetCurve::kGraphicEq;
    return true;
  }

  // A table line's fields: split on semicolons when it has them, else on
  // commas, else on spaces and tabs. A comma is a decimal comma ("20;2,68",
  // "30<TAB>2,68") where semicolons, or spaces and tabs, part the fields.
  struct TableFields {
    std::vector<std::string_view> Fields;
    bool DecimalComma = false;
  };
  static TableFields Fields(std::string_view content) {
    if (content.find(';') != std::string_view::npos) return {SplitOn(content, ';'), true};
    if (content.find(',') != std::string_view::npos) {
      std::vector<std::string_view> fields = SplitOn(content, ',');
      const bool spaced = std::any_of(fields.begin(), fields.end(), [](std::string_view field) {
        return field.find_first_of(" \t") != std::string_view::npos;
      });
      if (!spaced) return {std::move(fields), false};
    }
    return {SplitWords(content), true};
  }

  // Chooses the column of the gains (0-based) from the line of column names
  // `names` (null when the table has none); false after a fault.
  bool ChooseColumn(const TextLine& firstLine, const std::vector<std::string_view>* names,
                    std::size_t* column, TargetCurve* curve) {
    const std::string& wanted = reading_.Column;
    const auto describe = [&](std::size_t at) {
      curve->GainColumn = "column " + std::to_string(at + 1);
      // A line of one name has none for the column after it.
      if (names != nullptr && at < names->size()) {
        curve->GainColumn += ", " + QuotedInput(Unquoted((*names)[at]));
      }
    };
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
      if (wanted.size() > 4 || std::stoi(wanted) < 2) {
        return Fail(0, "expected a column from 2 (column 1 is the frequency), or a name");
      }
      *column = static_cast<std::size_t>(std::stoi(wanted)) - 1;
      if (names != nullptr && *column >= names->size()) {
        return Fail(firstLine.Number, "expected a column " + wanted + " (--column), found " +
                                          std::to_string(names->size()) + " columns named");
      }
      describe(*column);
      return true;
    }
    if (names == nullptr) {
      if (wanted.empty()) return true;  // the second column, as such tables have it
      return Fail(firstLine.Number, "expected a line of column names to find " +
                                        QuotedInput(wanted) + " in (--column), found " +
                                        QuotedInput(firstLine.Content));
    }
    const auto find = [&](const auto& matches) {
      for (std::size_t at = 1; at < names->size(); ++at) {
        if (matches(Lowercase(std::string(Unquoted((*names)[at]))))) return at;
      }
      return std::size_t{0};
    };
    if (!wanted.empty()) {
      *column = find([&](const std::string& name) { return name == Lowercase(wanted); });
      if (*column == 0) {
        std::string all;
        for (const std::string_view name : *names)
          all += (all.empty() ? "" : ", ") + QuotedInput(name);
        return Fail(firstLine.Number,
                    "expected a column named " + QuotedInput(wanted) + " (--column), found " + all);
      }
      describe(*column);
      return true;
    }
    *column = find([](const std::string& name) { return name == "equalization"; });
    if (*column == 0) *column = find(NamedLikeAGain);
    if (*column == 0) {
      *column = 1;
      describe(*column);
      curve->Notes.push_back(
          {firstLine.Number, "no column is named equalization, or gain, db or correction: using " +
                                 curve->GainColumn + " (--column NAME or N takes another)"});
      return true;
    }
    describe(*column);
    return true;
  }

  bool Table(const std::vector<TextLine>& lines, TargetCurve* curve) {
    // A first line of column names ("frequency,raw,error,...") heads many exports.
    const std::vector<std::string_view> firstFields = Fields(lines.front().Content).Fields;
    double ignored = 0;
    const bool named = !ParseNumber(firstFields.front(), &ignored, true);
    std::size_t column = 1;
    if (!ChooseColumn(lines.front(), named ? &firstFields : nullptr, &column, curve)) return false;
    for (std::size_t i = named ? 1 : 0; i < lines.size(); ++i) {
      const TextLine& line = lines[i];
      const auto [fields, decimalComma] = Fields(line.Content);
      if (fields.size() < 2) {
        return Fail(line.Number,
                    "expected a frequency and a gain, found " + QuotedInput(line.Content));
      }
      if (fields.size() <= column) {
        return Fail(line.Number, "expected a gain in " + curve->GainColumn + ", found " +
                                     std::to_string(fields.size()) + " columns");
      }
      if (!AddPoint(line.Number, fields[0], fields[column], &curve->Points, decimalComma)) {
        return false;
      }
    }
    if (curve->Points.empty()) {
      return Fail(lines.back().Number + 1,
                  "expected lines of frequency and gain after the "
                  "column names, found none");
    }
    curve->Source = TargetCurve::kTable;
    return true;
  }

  bool Preamp(const TextLine& line, TargetCurve* curve) {
    const std::vector<std::string_view> words =
        SplitWords(line.Content.substr(line.Content.find(':') + 1));
    if (words.empty() || words.size() > 2 || (words.size() == 2 && !SameWord(words[1], "db")) ||
        !(words.size() == 2 ? ParseNumber(words[0], &curve->PreampDb, true)
                            : ParseNumberWithUnit(words[0], "db", &curve->PreampDb)) ||
        !(std::fabs(curve->PreampDb) <= kLargestFilterDb)) {
      return Fail(line.Number, "expected 'Preamp: GAIN dB' with a gain from -60 to +60, found " +
                                   QuotedInput(line.Content));
    }
    return true;
  }

  bool Filter(const TextLine& line, TargetCurve* curve) {
    const auto colon = line.Content.find(':');
    const std::string_view name = Trim(line.Content.substr(6, colon - 6));
    double number = 0;
    if (colon == std::string_view::npos || (!name.empty() && !ParseNumber(name, &number))) {
      return Fail(line.Number, "expected 'Filter N: ON PK Fc F Hz Gain G dB Q Q', found " +
                                   QuotedInput(line.Content));
    }
    const std::vector<std::string_view> words = SplitWords(line.Content.substr(colon + 1));
    if (words.empty() || (!SameWord(words[0], "on") && !SameWord(words[0], "off"))) {
      return Fail(line.Number, "expected ON or OFF after 'Filter N:', found " +
                                   QuotedInput(words.empty() ? line.Content : words[0]));
    }
    if (SameWord(words[0], "off")) return true;
    if (words.size() < 2) return Fail(line.Number, "expected a filter type after ON, found none");
    ParametricFilter filter{ParametricFilter::kPeak, 0, 0, 0};
    const std::string_view type = words[1];
    if (SameWord(type, "none") && words.size() == 2) return true;  // an unused slot
    if (SameWord(type, "pk") || SameWord(type, "peq")) {
      filter.Type = ParametricFilter::kPeak;
    } else if (SameWord(type, "lsc") || SameWord(type, "ls")) {
      filter.Type = ParametricFilter::kLowShelf;
    } else if (SameWord(type, "hsc") || SameWord(type, "hs")) {
      filter.Type = ParametricFilter::kHighShelf;
    } else if (IsPassOrNotch(type)) {
      curve->Notes.push_back({line.Number, "skipped the " + QuotedInput(type) +
                                               " filter: a graphic equalizer cannot follow a "
                                               "low-pass, high-pass, band-pass, notch or "
                                               "all-pass filter"});
      return true;
    } else {
      return Fail(line.Number,
                  "expected a filter type PK, LSC, HSC, LS or HS (LP, HP, BP, NO and AP are "
                  "skipped), found " +
                      QuotedInput(type));
    }
    const bool shelf = filter.Type != ParametricFilter::kPeak;
    std::size_t i = 2;
    // A shelf's slope in dB an octave after its type: "LS 6dB", "HS 12 dB".
    double slopeDb = 0;
    std::string_view slopeText;
    if (shelf && i < words.size() && ParseNumberWithUnit(words[i], "db", &slopeDb)) {
      slopeText = words[i++];
      if (i < words.size() && SameWord(words[i], "db")) ++i;
    }
    enum Key { kFc, kGain, kQ, kBandwidth, kKeys };
    bool seen[kKeys] = {};
    double values[kKeys] = {};
    std::string_view texts[kKeys];  // as written, for messages
    for (; i < words.size(); ++i) {
      const std::string_view key = words[i];
      const int which = SameWord(key, "fc")     ? kFc
                        : SameWord(key, "gain") ? kGain
                        : SameWord(key, "q")    ? kQ
                        : SameWord(key, "bw")   ? kBandwidth
                                                : -1;
      if (which < 0 || seen[which]) {
        return Fail(line.Number,
                    "expected Fc, Gain, Q or BW Oct (each once), found " + QuotedInput(key));
      }
      // "BW Oct 1.5": the bandwidth in octaves.
      if (which == kBandwidth && !(++i < words.size() && SameWord(words[i], "oct"))) {
        return Fail(line.Number, "expected Oct after BW, found " +
                                     QuotedInput(i < words.size() ? words[i] : ""));
      }
      const std::string_view unit = which == kFc ? "hz" : which == kGain ? "db" : "";
      if (i + 1 >= words.size() || !ParseNumberWithUnit(words[i + 1], unit, &values[which])) {
        return Fail(line.Number, "expected a number after " + std::string(key) + ", found " +
                                     QuotedInput(i + 1 < words.size() ? words[i + 1] : ""));
      }
      seen[which] = true;
      texts[which] = words[++i];
      if (!unit.empty() && i + 1 < words.size() && SameWord(words[i + 1], unit)) ++i;
    }
    const int widths =
        (seen[kQ] ? 1 : 0) + (seen[kBandwidth] ? 1 : 0) + (slopeText.empty() ? 0 : 1);
    if (!seen[kFc] || !seen[kGain] || (!shelf && widths == 0)) {
      return Fail(line.Number, std::string("expected ") +
                                   (!seen[kFc]     ? "Fc"
                                    : !seen[kGain] ? "Gain"
                                                   : "Q or BW Oct") +
                                   " in the filter, found none");
    }
    if (widths > 1 || (shelf && seen[kBandwidth])) {
      return Fail(line.Number,
                  shelf ? "expected a shelf's Q or its slope (LS 6dB), not both, and no BW"
                        : "expected Q or BW Oct, not both");
    }
    filter.Hz = values[kFc];
    filter.GainDb = values[kGain];
    if (!(filter.Hz >= kLowestHz && filter.Hz < kFilterDesignRateHz / 2)) {
      return Fail(line.Number,
                  "expected Fc from 1 Hz to below 24000 Hz, found " + QuotedInput(texts[kFc]));
    }
    if (!(std::fabs(filter.GainDb) <= kLargestFilterDb)) {
      return Fail(line.Number,
                  "expected a filter gain from -60 to +60 dB, found " + QuotedInput(texts[kGain]));
    }
    if (seen[kQ]) {
      filter.Q = values[kQ];
      if (!(filter.Q >= kSmallestQ && filter.Q <= kLargestQ)) {
        return Fail(line.Number, "expected Q from 0.01 to 100, found " + QuotedInput(texts[kQ]));
      }
    } else if (seen[kBandwidth]) {
      const double octaves = values[kBandwidth];
      if (!(octaves >= kNarrowestOctaves && octaves <= kWidestOctaves)) {
        return Fail(line.Number, "expected a bandwidth from 0.02 to 10 octaves, found " +
                                     QuotedInput(texts[kBandwidth]));
      }
      // The Q whose band edges (half the gain in dB) lie `octaves` apart.
      filter.Q = std::sqrt(std::exp2(octaves)) / (std::exp2(octaves) - 1);
    } else {
      // The usual second-order shelf, of shelf slope S: S = 1 (12 dB an octave,
      // the steepest that stays monotonic) unless a slope is given.
      if (!slopeText.empty() && !(slopeDb >= kGentlestShelfDb && slopeDb <= kSteepestShelfDb)) {
        return Fail(line.Number, "expected a shelf slope from 1 to 12 dB an octave, found " +
                                     QuotedInput(slopeText));
      }
      const double slope = slopeText.empty() ? 1 : slopeDb / kSteepestShelfDb;
      const double a = std::pow(10.0, filter.GainDb / 40);
      filter.Q = 1 / std::sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    }
    curve->Filters.push_back(filter);
    return true;
  }

  // Filter types whose response a graphic equalizer has no way to follow.
  static bool IsPassOrNotch(std::string_view type) {
    for (const std::string_view kind :
         {"lp", "lpq", "hp", "hpq", "bp", "bpq", "no", "noq", "ap", "apq"}) {
      if (SameWord(type, kind)) return true;
    }
    return false;
  }

  bool FilterList(const std::vector<TextLine>& lines, TargetCurve* curve) {
    int preampLine = 0;
    for (const TextLine& line : lines) {
      if (StartsWithWord(line.Content, "preamp:")) {
        if (preampLine != 0) {
          return Fail(line.Number,
                      "expected one Preamp line, found a second (the first is on line " +
                          std::to_string(preampLine) + ")");
        }
        preampLine = line.Number;
        if (!Preamp(line, curve)) return false;
      } else if (StartsWithWord(line.Content, "filter")) {
        if (!Filter(line, curve)) return false;
      } else if (IsScopeLine(line.Content)) {
        return Fail(line.Number,
                    "expected Channel: and Device: lines only before the filters (the equalizer "
                    "sets every channel alike: import one channel's part), found " +
                        QuotedInput(line.Content));
      } else {
        return Fail(line.Number,
                    "expected a 'Filter N:' or 'Preamp:' line, found " + QuotedInput(line.Content));
      }
    }
    curve->Source = TargetCurve::kParametric;
    return true;
  }

  static bool IsScopeLine(std::string_view content) {
    return StartsWithWord(content, "channel:") || StartsWithWord(content, "device:");
  }

  // A Channel: or Device: line before the curve: a note unless it names
  // them all, since the equalizer sets every channel of every device alike.
  static void Scope(const TextLine& line, TargetCurve* curve) {
    const std::string_view names = Trim(line.Content.substr(line.Content.find(':') + 1));
    if (SameWord(names, "all")) return;
    const bool channel = StartsWithWord(line.Content, "channel:");
    curve->Notes.push_back(
        {line.Number, QuotedInput(line.Content) +
                          (channel ? " names channels: the equalizer sets every channel alike, so "
                                     "the curve is used for all of them"
                                   : " names a device: the curve is used for this equalizer")});
  }

  static std::string FormatHz(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", hz);
    return text;
  }

 private:
  const CurveReading& reading_;
  CurveError* error_;
};

// |H(e^jw)| in dB of one of the usual second-order equalizer filters
// (peaking and shelving, each from its centre, gain and Q).
double FilterGainDb(const ParametricFilter& filter, double hz) {
  const double a = std::pow(10.0, filter.GainDb / 40);
  const double w0 = 2 * std::numbers::pi * filter.Hz / kFilterDesignRateHz;
  const double cosine = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * filter.Q);
  double b[3] = {}, d[3] = {};  // numerator and denominator, by power of z^-1
  switch (filter.Type) {
    case ParametricFilter::kPeak:
      b[0] = 1 + alpha * a, b[1] = -2 * cosine, b[2] = 1 - alpha * a;
      d[0] = 1 + alpha / a, d[1] = -2 * cosine, d[2] = 1 - alpha / a;
      break;
    case ParametricFilter::kLowShelf: {
      const double root = 2 * std::sqrt(a) * alpha;
      b[0] = a * ((a + 1) - (a - 1) * cosine + root);
      b[1] = 2 * a * ((a - 1) - (a + 1) * cosine);
      b[2] = a * ((a + 1) - (a - 1) * cosine - root);
      d[0] = (a + 1) + (a - 1) * cosine + root;
      d[1] = -2 * ((a - 1) + (a + 1) * cosine);
      d[2] = (a + 1) + (a - 1) * cosine - root;
      break;
    }
    case ParametricFilter::kHighShelf: {
      const double root = 2 * std::sqrt(a) * alpha;
      b[0] = a * ((a + 1) + (a - 1) * cosine + root);
      b[1] = -2 * a * ((a - 1) + (a + 1) * cosine);
      b[2] = a * ((a + 1) + (a - 1) * cosine - root);
      d[0] = (a + 1) - (a - 1) * cosine + root;
      d[1] = 2 * ((a - 1) - (a + 1) * cosine);
      d[2] = (a + 1) - (a - 1) * cosine - root;
      break;
    }
  }
  const double w =
      2 * std::numbers::pi * std::min(hz, kFilterDesignRateHz / 2) / kFilterDesignRateHz;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> response =
      (b[0] + b[1] * z1 + b[2] * z2) / (d[0] + d[1] * z1 + d[2] * z2);
  return 20 * std::log10(std::abs(response));
}

}  // namespace

double TargetCurve::GainDb(double hz) const {
  if (Source == kParametric) {
    double db = PreampDb;
    for (const ParametricFilter& filter : Filters) db += FilterGainDb(filter, hz);
    return db;
  }
  if (Points.empty()) return 0;
  if (hz <= Points.front().Hz) return Points.front().Db;
  if (hz >= Points.back().Hz) return Points.back().Db;
  const auto above = std::upper_bound(Points.begin(), Points.end(), hz,
                                      [](double f, const CurvePoint& p) { return f < p.Hz; });
  const CurvePoint& high = *above;
  const CurvePoint& low = *(above - 1);
  const double t = std::log(hz / low.Hz) / std::log(high.Hz / low.Hz);
  return low.Db + t * (high.Db - low.Db);
}

bool ParseTargetCurve(std::string_view text, TargetCurve* curve, CurveError* error) {
  return ParseTargetCurve(text, CurveReading{}, curve, error);
}

bool ParseTargetCurve(std::string_view text, const CurveReading& reading, TargetCurve* curve,
                      CurveError* error) {
  int lineCount = 0;
  std::vector<TextLine> lines = CurveLines(text, &lineCount);
  Parser parser(reading, error);
  TargetCurve parsed;
  std::size_t scopeLines = 0;
  while (scopeLines < lines.size() && Parser::IsScopeLine(lines[scopeLines].Content)) {
    Parser::Scope(lines[scopeLines++], &parsed);
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(scopeLines));
  if (lines.empty()) {
    return parser.Fail(lineCount + 1,
                       "expected a GraphicEQ line, a filter list or a table of frequency and "
                       "gain, found nothing");
  }
  const std::string_view first = lines.front().Content;
  bool parsedWell = false;
  if (StartsWithWord(first, "graphiceq:")) {
    parsedWell = parser.GraphicEq(lines, &parsed);
  } else if (StartsWithWord(first, "preamp:") || StartsWithWord(first, "filter")) {
    parsedWell = parser.FilterList(lines, &parsed);
  } else {
    parsedWell = parser.Table(lines, &parsed);
  }
  if (!parsedWell) return false;
  if (!reading.Column.empty() && parsed.Source != TargetCurve::kTable) {
    return parser.Fail(0,
                       "picks a column of a table; this file is a " +
                           std::string(parsed.Source == TargetCurve::kGraphicEq ? "GraphicEQ line"
                                                                                : "filter list"));
  }
  *curve = std::move(parsed);
  return true;
}

std::string DescribeCurve(const TargetCurve& curve) {
  switch (curve.Source) {
    case TargetCurve::kGraphicEq:
      return "GraphicEQ line, " + std::to_string(curve.Points.size()) + " points";
    case TargetCurve::kTable:
      return "table, " + std::to_string(curve.Points.size()) + " points" +
             (curve.GainColumn.empty() ? "" : ", gains from " + curve.GainColumn);
    case TargetCurve::kParametric:
      break;
  }
  char preamp[32];
  std::snprintf(preamp, sizeof preamp, "%+.1f dB", curve.PreampDb);
  return "filter list, " + std::to_string(curve.Filters.size()) + " filters on, preamp " + preamp;
}

}  // namespace eq_tools
