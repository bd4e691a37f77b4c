// The response plot that "eqctl plot" writes: gain in dB over a logarithmic
// frequency axis, with the band centres marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equalizer.h"

namespace eqctl {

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
