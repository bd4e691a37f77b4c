// Any text as the target curve that eqctl import reads: either an error at a
// line of the file, with what was expected there, or a curve whose gain is a
// finite number at every frequency the fit asks about.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "target_curve.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "target curve: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  eq_tools::TargetCurve curve;
  eq_tools::CurveError error;
  if (!eq_tools::ParseTargetCurve(text, &curve, &error)) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (error.Line < 1 || static_cast<std::size_t>(error.Line) > lines + 1) Finding("error line");
    if (error.Expected.empty()) Finding("an error without a message");
    return 0;
  }
  if (curve.Points.empty() && curve.Filters.empty() && curve.Source != curve.kParametric) {
    Finding("a curve without points");
  }
  for (std::size_t i = 1; i < curve.Points.size(); ++i) {
    if (!(curve.Points[i].Hz > curve.Points[i - 1].Hz)) Finding("points that do not rise");
  }
  // The fit's grid runs from 20 Hz to below half the highest rate.
  for (double hz = 20; hz < 24000; hz *= 1.5) {
    if (!std::isfinite(curve.GainDb(hz))) Finding("a gain that is not a number");
  }
  if (eq_tools::DescribeCurve(curve).empty()) Finding("no description");
  return 0;
}
