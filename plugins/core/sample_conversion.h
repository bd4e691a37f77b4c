// The plugins' samples are floats with full scale at 1.0; the filter bank's
// are 16-bit. A sample goes in as round(x * 32768), saturated, and comes back
// as y / 32768, so that 16-bit material passes bit-exactly.
#pragma once

#include <cstdint>

namespace eq_plugin {

inline std::int16_t FloatToSample(float x) {
  // Exact in double: a float has 24 significant bits.
  const double scaled = static_cast<double>(x) * 32768.0;
  if (!(scaled == scaled)) return 0;  // not a number
  if (scaled >= 32767.0) return INT16_MAX;
  if (scaled <= -32768.0) return INT16_MIN;
  // Halves away from zero; the cast truncates toward zero.
  return static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

inline float SampleToFloat(std::int16_t y) {
  return static_cast<float>(y) * (1.0f / 32768.0f);
}

}  // namespace eq_plugin
