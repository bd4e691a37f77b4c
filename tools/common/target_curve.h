// A target curve that a person imports: the correction measured for their
// headphones or room, as the common text forms write it. Parsing is a plain
// function from text to a curve or to the first fault with its line.
//
// The forms, told apart by their first line that is not blank, a comment or
// a leading Channel: or Device: line (a note unless it names them all):
//   GraphicEQ: F G; F G; ...             one line of frequency/gain pairs
//   Preamp: X dB / Filter N: ON PK Fc F Hz Gain G dB Q Q
//                                        a parametric filter list: peaks with
//                                        Q or BW Oct, shelves with Q, a slope
//                                        (LS 6dB) or neither; pass, notch and
//                                        all-pass filters skipped with a note
//   F G, or F,G, or F;G (one a line)     a table, extra columns ignored
// A table headed by a line of column names takes its gains from the column
// named like a correction (see CurveReading), not blindly the second.
// "#" starts a comment anywhere, and a line that starts with "*" is one
// (measurement programs head their exports that way). Frequencies are in Hz,
// gains in dB, and the points of a table or GraphicEQ line rise in frequency.
// Units may be written onto their numbers (-6.2dB), and a comma may be a
// decimal comma where it does not part the fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace eq_tools {

struct CurvePoint {
  double Hz;
  double Db;
};

struct ParametricFilter {
  enum Kind { kPeak, kLowShelf, kHighShelf };
  Kind Type;
  double Hz;
  double GainDb;
  double Q;
};

// Something a person should know about how the file was read, at its line.
struct CurveNote {
  int Line = 0;  // 1-based
  std::string Text;
};

struct TargetCurve {
  enum Form { kGraphicEq, kTable, kParametric };
  Form Source = kTable;
  std::string GainColumn;                 // table: "column 6, 'equalization'", or "" for column 2
  std::vector<CurveNote> Notes;           // in the order of their lines
  std::vector<CurvePoint> Points;         // GraphicEQ and table: rising in frequency
  std::vector<ParametricFilter> Filters;  // parametric: the filters switched on
  double PreampDb = 0;                    // parametric: its Preamp line, else 0

  // The target gain at `hz`. Points are joined by straight lines over the
  // logarithm of frequency and held level beyond the first and the last; a
  // filter list is the preamp plus the summed response of its filters.
  double GainDb(double hz) const;
};

// The sampling rate that a filter list's filters are designed at, as the
// programs that write them do; their centres lie below half of it.
inline constexpr double kFilterDesignRateHz = 48000;

struct CurveError {
  int Line = 0;          // 1-based; 0: the reading asked for (CurveReading) was refused
  std::string Expected;  // what was expected there, and what was found
};

struct CurveReading {
  // The table column to take the gains from: a name from its line of column
  // names (any case), or a number from 2 (1 is the frequency). Empty: the
  // column named "equalization", else the first named like a gain ("gain",
  // "db", "correction" as a word of its name), else the second, with a note.
  std::string Column;
};

// Parses a whole file; false with `error` set at the first fault.
bool ParseTargetCurve(std::string_view text, TargetCurve* curve, CurveError* error);
bool ParseTargetCurve(std::string_view text, const CurveReading& reading, TargetCurve* curve,
                      CurveError* error);

// "GraphicEQ line, 127 points" and the like, for messages.
std::string DescribeCurve(const TargetCurve& curve);

}  // namespace eq_tools
