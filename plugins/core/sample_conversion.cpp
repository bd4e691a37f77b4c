// The block conversions. On x86, where SSE2 is part of every 64-bit CPU,
// eight frames at a time in vector registers, each lane taking the steps of
// FloatToSample and SampleToFloat; the frames left over, and every frame on
// other targets, one at a time through those two.
#include "sample_conversion.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eq_plugin {
namespace {

#if defined(__SSE2__)
constexpr std::size_t kVectorFrames = 8;

// Four samples as FloatToSample gives them, in 32-bit lanes.
__m128i SamplesOf(__m128 x) {
  const __m128 scaled = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
  const __m128 number = _mm_cmpord_ps(scaled, scaled);
  // minps and maxps give their second operand where the first is not a
  // number: such a lane is limited to 32767 here, and made 0 at the end.
  const __m128 limited =
      _mm_max_ps(_mm_min_ps(scaled, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
  const __m128i whole = _mm_cvttps_epi32(limited);
  const __m128 dropped = _mm_sub_ps(limited, _mm_cvtepi32_ps(whole));
  const __m128i away = _mm_cvttps_epi32(_mm_add_ps(dropped, dropped));
  return _mm_and_si128(_mm_add_epi32(whole, away), _mm_castps_si128(number));
}

// Eight samples in 16-bit lanes: each is within 16 bits, so the packing's
// saturation changes none.
__m128i SamplesOf(const float* in) {
  return _mm_packs_epi32(SamplesOf(_mm_loadu_ps(in)), SamplesOf(_mm_loadu_ps(in + 4)));
}

// Samples sign-extended in 32-bit lanes, as SampleToFloat gives them.
__m128 FloatsOf(__m128i samples) {
  return _mm_mul_ps(_mm_cvtepi32_ps(samples), _mm_set1_ps(1.0f / 32768.0f));
}

__m128i Load(const std::int16_t* block) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
}

void Store(std::int16_t* block, __m128i samples) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), samples);
}
#endif

}  // namespace

void FloatsToBlock(const float* in, std::uint32_t frames, std::int16_t* block) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + kVectorFrames <= frames; i += kVectorFrames) Store(block + i, SamplesOf(in + i));
#endif
  for (; i < frames; ++i) block[i] = FloatToSample(in[i]);
}

void FloatsToBlock(const float* left, const float* right, std::uint32_t frames,
                   std::int16_t* block) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + kVectorFrames <= frames; i += kVectorFrames) {
    const __m128i l = SamplesOf(left + i), r = SamplesOf(right + i);
    Store(block + 2 * i, _mm_unpacklo_epi16(l, r));
    Store(block + 2 * i + kVectorFrames, _mm_unpackhi_epi16(l, r));
  }
#endif
  for (; i < frames; ++i) {
    block[2 * i] = FloatToSample(left[i]);
    block[2 * i + 1] = FloatToSample(right[i]);
  }
}

void BlockToFloats(const std::int16_t* block, std::uint32_t frames, float* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + kVectorFrames <= frames; i += kVectorFrames) {
    const __m128i y = Load(block + i);
    // Each sample into the upper half of a 32-bit lane, and shifted back
    // down with its sign.
    _mm_storeu_ps(out + i, FloatsOf(_mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16)));
    _mm_storeu_ps(out + i + 4, FloatsOf(_mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16)));
  }
#endif
  for (; i < frames; ++i) out[i] = SampleToFloat(block[i]);
}

// Left and right may be one buffer (a host may connect both outputs to it):
// each frame's right sample is written after its left one, so the buffer
// ends as right's, as when the host had run the channels one after the other.
void BlockToFloats(const std::int16_t* block, std::uint32_t frames, float* left, float* right) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + kVectorFrames <= frames; i += kVectorFrames) {
    for (std::size_t half = 0; half < kVectorFrames; half += 4) {
      // Four frames: left in the lower half of each 32-bit lane, right in
      // the upper one.
      const __m128i y = Load(block + 2 * (i + half));
      _mm_storeu_ps(left + i + half, FloatsOf(_mm_srai_epi32(_mm_slli_epi32(y, 16), 16)));
      _mm_storeu_ps(right + i + half, FloatsOf(_mm_srai_epi32(y, 16)));
    }
  }
#endif
  for (; i < frames; ++i) {
    left[i] = SampleToFloat(block[2 * i]);
    right[i] = SampleToFloat(block[2 * i + 1]);
  }
}

}  // namespace eq_plugin
