// The plugins' samples are floats with full scale at 1.0; the filter bank's
// are 16-bit. A sample goes in as round(x * 32768), halves away from zero,
// saturated (a value that is not a number as 0), and comes back as
// y / 32768, so that 16-bit material passes bit-exactly.
#pragma once

#include <cstdint>

namespace eq_plugin {

// One sample, in the steps that the block conversions' vector lanes take.
inline std::int16_t FloatToSample(float x) {
  // Exact: a power of two, infinite beyond the float range.
  const float scaled = x * 32768.0f;
  if (!(scaled == scaled)) return 0;  // not a number
  const float limited = scaled < 32767.0f ? (scaled > -32768.0f ? scaled : -32768.0f) : 32767.0f;
  const auto whole = static_cast<std::int32_t>(limited);  // toward zero
  // Exact too: below 2^15 in magnitude the dropped part, and twice it, lie
  // within the float's significand. Twice it, truncated, is 1 from a half
  // up, -1 from a half down, else 0: halves away from zero. (Adding 0.5
  // first would not be exact: 0.49999997 + 0.5 rounds to 1.) 32766.5 and
  // above were limited to 32767, which drops nothing: within 16 bits.
  const float dropped = limited - static_cast<float>(whole);
  return static_cast<std::int16_t>(whole + static_cast<std::int32_t>(dropped + dropped));
}

inline float SampleToFloat(std::int16_t y) {
  return static_cast<float>(y) * (1.0f / 32768.0f);
}

// `frames` frames of a host's channel buffers to the filter bank's
// interleaved block and back: one channel, or left and right.
void FloatsToBlock(const float* in, std::uint32_t frames, std::int16_t* block);
void FloatsToBlock(const float* left, const float* right, std::uint32_t frames,
                   std::int16_t* block);
void BlockToFloats(const std::int16_t* block, std::uint32_t frames, float* out);
void BlockToFloats(const std::int16_t* block, std::uint32_t frames, float* left, float* right);

}  // namespace eq_plugin
