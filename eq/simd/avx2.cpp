// The lane engine on AVX2: four 64-bit lanes per vector, each holding one
// section's 32-bit value in its low half, as in sse41.cpp. Compiled with
// -mavx2, this file alone.
//
// It has no bounded kind: without zero-masking that form needs an AND to
// clear 32 y's low bits, and on the AMD family 26 CPU measured (bench's
// SectionStepBound/bounded) its nine operations take longer than the full
// form's eleven, whose four shifts run beside the multiplies that bound
// both, while its recurrence is one operation longer.
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "lane_filter.h"

namespace {

struct Avx2Lanes {
  using Value = __m256i;
  using Wide = __m256i;
  using LaneWord = std::int64_t;
  static constexpr int kWidth = 4;
  static constexpr int kDeviceGroupVectors = 4;
  static constexpr int kCleanGroupVectors = 3;
  static constexpr int kOutputBlock = 8;
  static constexpr bool kBoundedProducts = false;

  // pshufd: each lane's low half from a pair of 32-bit words, 0 0 1 1.
  static constexpr int kPairToLanes = _MM_SHUFFLE(1, 1, 0, 0);
  // vperm2i128: the low 128 bits of both sources; the high ones.
  static constexpr int kLowHalves = 0x20;
  static constexpr int kHighHalves = 0x31;
  // vpblendd: the odd 32-bit words, the lanes' high halves.
  static constexpr int kHighHalfWords = 0xAA;
  // The output stage's shifts and limits, as in sse41.cpp.
  static constexpr int kDeviceShift = 27;
  static constexpr int kCleanShift = 28;
  static constexpr int kLowestHighWord = -2049;
  static constexpr int kHighestHighWord = 2048;

  static Value Load(const LaneWord* words) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
  }
  static void Store(LaneWord* words, Value value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), value);
  }
  static Wide LoadWide(const std::int64_t* words) { return Load(words); }
  static void StoreWide(std::int64_t* words, Wide value) { Store(words, value); }
  static Value Zero() { return _mm256_setzero_si256(); }

  static Value Add(Value a, Value b) { return _mm256_add_epi32(a, b); }
  static Value Subtract(Value a, Value b) { return _mm256_sub_epi32(a, b); }
  static Value Q27Product(Value a, Value b) {
    return _mm256_srli_epi64(_mm256_mul_epi32(a, b), 27);
  }

  static Wide Product(Value a, Value b) { return _mm256_mul_epi32(a, b); }
  static Wide AddWide(Wide a, Wide b) { return _mm256_add_epi64(a, b); }
  static Wide SubtractWide(Wide a, Wide b) { return _mm256_sub_epi64(a, b); }
  static Wide MaskAndFlip(Wide a, Wide mask, Wide sign) {
    return _mm256_xor_si256(_mm256_and_si256(a, mask), sign);
  }
  static Value FloorShift27(Wide a) { return _mm256_srli_epi64(a, 27); }
  static Value RoundShift27(Wide a) {
    return _mm256_srli_epi64(_mm256_add_epi64(a, _mm256_set1_epi64x(lane_filter::kHalfUnit)), 27);
  }
  static Value AddTerm(Value sum, Wide product) { return Add(sum, FloorShift27(product)); }
  static Value AddRoundedTerm(Value sum, Wide product) { return Add(sum, RoundShift27(product)); }

  // Lane i takes the difference of slot i % kGroup.
  template <int kGroup>
  static Value LoadDifferences(const std::int32_t* differences) {
    if constexpr (kGroup == 1) {
      return _mm256_set1_epi32(*differences);
    } else if constexpr (kGroup == 2) {
      std::int64_t pair;
      std::memcpy(&pair, differences, sizeof pair);
      return _mm256_shuffle_epi32(_mm256_set1_epi64x(pair), kPairToLanes);
    } else {
      return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(differences)));
    }
  }

  template <int kGroup>
  static void ReduceSums(const Value* sums, int frames, std::int32_t* sampleSums) {
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    constexpr int kFrames = 4 / kGroup;  // frames per store of four sums
    for (int n = 0; n < frames; n += kFrames) {
      __m256i lanes = sums[n];
      if constexpr (kGroup <= 2) {
        // Lanes 0 and 2, 1 and 3 of two frames added.
        lanes = _mm256_add_epi32(_mm256_permute2x128_si256(sums[n], sums[n + 1], kLowHalves),
                                 _mm256_permute2x128_si256(sums[n], sums[n + 1], kHighHalves));
      }
      if constexpr (kGroup == 1) {
        const __m256i next =
            _mm256_add_epi32(_mm256_permute2x128_si256(sums[n + 2], sums[n + 3], kLowHalves),
                             _mm256_permute2x128_si256(sums[n + 2], sums[n + 3], kHighHalves));
        // Frames n, n + 2, n + 1, n + 3, each in one lane.
        lanes = _mm256_add_epi32(_mm256_unpacklo_epi64(lanes, next),
                                 _mm256_unpackhi_epi64(lanes, next));
        lanes = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6));
      } else {
        lanes = _mm256_permutevar8x32_epi32(lanes, evens);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sampleSums + n * kGroup),
                       _mm256_castsi256_si128(lanes));
    }
  }

  // Eight channel-samples at a time, as in sse41.cpp.
  template <bool kClean>
  static void FinishSamples(const std::int32_t* inputs, const std::int32_t* sums, int count,
                            std::int32_t preampGain, std::int16_t* samples) {
    const __m256i gain = _mm256_set1_epi32(preampGain);
    for (int i = 0; i < count; i += 8) {
      const __m256i t =
          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs + i)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)));
      __m256i even = _mm256_mul_epi32(t, gain);
      __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(t, 32), gain);
      __m256i scaled;
      if constexpr (kClean) {
        // The high word limited first, as in sse41.cpp.
        const __m256i half = _mm256_set1_epi64x(std::int64_t{1} << (kCleanShift - 1));
        const __m256i low = _mm256_set_epi32(kLowestHighWord, INT_MIN, kLowestHighWord, INT_MIN,
                                             kLowestHighWord, INT_MIN, kLowestHighWord, INT_MIN);
        const __m256i high = _mm256_set_epi32(kHighestHighWord, INT_MAX, kHighestHighWord, INT_MAX,
                                              kHighestHighWord, INT_MAX, kHighestHighWord, INT_MAX);
        even = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi64(even, half), low), high);
        odd = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi64(odd, half), low), high);
        scaled = _mm256_blend_epi32(_mm256_srli_epi64(even, kCleanShift),
                                    _mm256_slli_epi64(odd, 32 - kCleanShift), kHighHalfWords);
      } else {
        scaled = _mm256_srai_epi32(
            _mm256_blend_epi32(_mm256_srli_epi64(even, kDeviceShift),
                               _mm256_slli_epi64(odd, 32 - kDeviceShift), kHighHalfWords),
            1);
      }
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(samples + i),
          _mm_packs_epi32(_mm256_castsi256_si128(scaled), _mm256_extracti128_si256(scaled, 1)));
    }
  }
};

}  // namespace

void FilterBlockAvx2(EQ_State& state, const FilterBlock& block) {
  lane_filter::FilterBlockOnLanes<Avx2Lanes>(state, block);
}
