// Any text as eqctl import takes it: parsed, its median looked at, moved to
// 0 dB when it is a measurement (as --normalize does), and fitted through
// the engine's real response with the set its length picks. The fit must
// end (scripts/fuzz gives each input a few seconds) with levels in range
// and error figures that are those of its own result.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "curve_fit.h"
#include "target_curve.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "import fit: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  eq_tools::TargetCurve curve;
  eq_tools::CurveError error;
  if (!eq_tools::ParseTargetCurve(text, &curve, &error)) return 0;
  const auto rateIndex = static_cast<std::int32_t>(size % EQ_RATE_INDEX_COUNT);
  const double medianDb =
      eq_response::TargetMedianDb([&](double hz) { return curve.GainDb(hz); }, rateIndex);
  if (!std::isfinite(medianDb)) Finding("a median that is not a number");
  const double shiftDb = std::fabs(medianDb) > eq_response::kMeasurementMedianDb ? -medianDb : 0;
  const eq_response::LevelFit fit =
      eq_response::FitLevels([&](double hz) { return curve.GainDb(hz) + shiftDb; }, rateIndex);

  if (fit.PreampDb < -16 || fit.PreampDb > 16) Finding("a preamp out of range");
  for (const std::int32_t level : fit.BandDb) {
    if (level < -16 || level > 16) Finding("a band level out of range");
  }
  if (fit.GridHz != eq_response::FitGridHz(rateIndex) || fit.ResultDb.size() != fit.GridHz.size() ||
      fit.TargetDb.size() != fit.GridHz.size()) {
    Finding("curves not on the grid");
  }
  double largest = 0, squares = 0;
  bool atAGridPoint = false;
  for (std::size_t i = 0; i < fit.GridHz.size(); ++i) {
    if (!std::isfinite(fit.TargetDb[i]) || !std::isfinite(fit.ResultDb[i])) {
      Finding("a target or result that is not a number");
    }
    const double difference = std::fabs(fit.ResultDb[i] - fit.TargetDb[i]);
    squares += difference * difference;
    largest = std::max(largest, difference);
  }
  for (std::size_t i = 0; i < fit.GridHz.size(); ++i) {
    atAGridPoint = atAGridPoint || (fit.GridHz[i] == fit.MaxErrorHz &&
                                    std::fabs(fit.ResultDb[i] - fit.TargetDb[i]) == largest);
  }
  if (fit.MaxErrorDb != largest || !atAGridPoint) Finding("a largest error not the largest");
  const double rms = std::sqrt(squares / static_cast<double>(fit.GridHz.size()));
  if (!(std::fabs(fit.RmsErrorDb - rms) <= 1e-9 * (1 + rms))) Finding("an RMS error not the RMS");
  return 0;
}
