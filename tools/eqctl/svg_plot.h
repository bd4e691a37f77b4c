// The response plot that "eqctl plot" writes: gain in dB over a logarithmic
// frequency axis, with the band centres marked.
#pragma once

#include <cstdint>
#include <string>

#include "equalizer.h"

namespace eqctl {

// A standalone SVG document for `settings` filtered with set `rateIndex`,
// drawn at that set's own sampling rate.
std::string ResponsePlotSvg(const EQ_Settings& settings, std::int32_t rateIndex);

// The same at any sampling rate, with the set the plugins take there: the
// stored one of that rate, or one derived by the coefficient rule.
std::string ResponsePlotSvgAtRate(const EQ_Settings& settings, double rateHz);

}  // namespace eqctl
