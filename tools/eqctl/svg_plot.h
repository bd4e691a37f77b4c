// The response plot that "eqctl plot" writes: gain in dB over a logarithmic
// frequency axis, with the band centres marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equalizer.h"

namespace eq_response {
class EngineResponse;
}

namespace eqctl {

// A response drawn as a curve: its gain (dB) at frequencies (Hz).
struct ResponseCurve {
  std::vector<double> Hz, Db;
};

// `response` of a stream at `rateHz` at `points` frequencies (2 or more) from
// 20 Hz to `highestHz`, evenly spaced on a logarithmic scale, both ends included.
ResponseCurve SampleResponse(const eq_response::EngineResponse& response, double rateHz,
                             double highestHz, int points);

// A second curve drawn against the response: the target of an import.
struct TargetOverlay {
  std::string Label;  // for the legend
  std::vector<double> Hz, Db;
};

// A standalone SVG document for `settings` filtered with set `rateIndex`,
// drawn at that set's own sampling rate, with `target` when given.
std::string ResponsePlotSvg(const EQ_Settings& settings, std::int32_t rateIndex,
                            const TargetOverlay* target = nullptr);

// The same at any sampling rate, with the set the plugins take there: the
// stored one of that rate, or one derived by the coefficient rule.
std::string ResponsePlotSvgAtRate(const EQ_Settings& settings, double rateHz);

}  // namespace eqctl
