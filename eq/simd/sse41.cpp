// The lane engine on SSE4.1: two 64-bit lanes per vector, each holding one
// section's 32-bit value in its low half. pmuldq multiplies the signed low
// halves into full 64-bit products; the low 32 bits of a logical shift equal
// those of the arithmetic one, and 32-bit wrapping adds leave the high halves
// to garbage that nothing reads. Compiled with -msse4.1, this file alone.
#include <smmintrin.h>

#include <climits>

#include "lane_filter.h"

namespace {

struct Sse41Lanes {
  using Value = __m128i;
  using Wide = __m128i;
  using LaneWord = std::int64_t;
  static constexpr int kWidth = 2;
  static constexpr int kDeviceGroupVectors = 4;
  static constexpr int kCleanGroupVectors = 3;
  static constexpr int kOutputBlock = 4;
  static constexpr bool kBoundedProducts = false;

  // pshufd: 32-bit words 0 and 2, the low halves of the two lanes, first.
  static constexpr int kLowHalvesFirst = _MM_SHUFFLE(0, 0, 2, 0);
  // pblendw: the 16-bit words of the high halves (32-bit words 1 and 3).
  static constexpr int kHighHalfWords = 0xCC;
  // The output stage's shifts: bits 27.. (device) or 28.. (clean) of a
  // product into its low half, or (64 - 32 less them) into its high half.
  static constexpr int kDeviceShift = 27;
  static constexpr int kCleanShift = 28;
  // The clean output stage's limits of a product's high word (see
  // FinishSamples).
  static constexpr int kLowestHighWord = -2049;
  static constexpr int kHighestHighWord = 2048;

  static Value Load(const LaneWord* words) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  }
  static void Store(LaneWord* words, Value value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), value);
  }
  static Wide LoadWide(const std::int64_t* words) { return Load(words); }
  static void StoreWide(std::int64_t* words, Wide value) { Store(words, value); }
  static Value Zero() { return _mm_setzero_si128(); }

  static Value Add(Value a, Value b) { return _mm_add_epi32(a, b); }
  static Value Subtract(Value a, Value b) { return _mm_sub_epi32(a, b); }
  static Value Q27Product(Value a, Value b) { return _mm_srli_epi64(_mm_mul_epi32(a, b), 27); }

  static Wide Product(Value a, Value b) { return _mm_mul_epi32(a, b); }
  static Wide AddWide(Wide a, Wide b) { return _mm_add_epi64(a, b); }
  static Wide SubtractWide(Wide a, Wide b) { return _mm_sub_epi64(a, b); }
  static Wide MaskAndFlip(Wide a, Wide mask, Wide sign) {
    return _mm_xor_si128(_mm_and_si128(a, mask), sign);
  }
  static Value FloorShift27(Wide a) { return _mm_srli_epi64(a, 27); }
  static Value RoundShift27(Wide a) {
    return _mm_srli_epi64(_mm_add_epi64(a, _mm_set1_epi64x(lane_filter::kHalfUnit)), 27);
  }
  static Value AddTerm(Value sum, Wide product) { return Add(sum, FloorShift27(product)); }
  static Value AddRoundedTerm(Value sum, Wide product) { return Add(sum, RoundShift27(product)); }

  // Lane i takes the difference of slot i % kGroup.
  template <int kGroup>
  static Value LoadDifferences(const std::int32_t* differences) {
    if constexpr (kGroup == 1) {
      return _mm_set1_epi32(*differences);
    } else {
      return _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(differences)));
    }
  }

  template <int kGroup>
  static void ReduceSums(const Value* sums, int frames, std::int32_t* sampleSums) {
    for (int n = 0; n < frames; n += 3 - kGroup) {
      Value both = sums[n];
      if constexpr (kGroup == 1) {
        // Two frames' pairs of lanes, added crosswise.
        both = _mm_add_epi32(_mm_unpacklo_epi64(sums[n], sums[n + 1]),
                             _mm_unpackhi_epi64(sums[n], sums[n + 1]));
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(sampleSums + n * kGroup),
                       _mm_shuffle_epi32(both, kLowHalvesFirst));
    }
  }

  // Four channel-samples at a time: the even and the odd 32-bit values are
  // multiplied apart and their results brought together again.
  template <bool kClean>
  static void FinishSamples(const std::int32_t* inputs, const std::int32_t* sums, int count,
                            std::int32_t preampGain, std::int16_t* samples) {
    const __m128i gain = _mm_set1_epi32(preampGain);
    for (int i = 0; i < count; i += 4) {
      const __m128i t = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)));
      __m128i even = _mm_mul_epi32(t, gain);
      __m128i odd = _mm_mul_epi32(_mm_srli_epi64(t, 32), gain);
      __m128i scaled;
      if constexpr (kClean) {
        // (P + 2^27) >> 28 of a product P that may reach 2^62. Its high word
        // is limited to -2049..2048 first: the result then fits in 32 bits
        // and still lies beyond the 16-bit range wherever the true one does,
        // so the saturating pack gives the same sample.
        const __m128i half = _mm_set1_epi64x(std::int64_t{1} << (kCleanShift - 1));
        const __m128i low = _mm_set_epi32(kLowestHighWord, INT_MIN, kLowestHighWord, INT_MIN);
        const __m128i high = _mm_set_epi32(kHighestHighWord, INT_MAX, kHighestHighWord, INT_MAX);
        even = _mm_min_epi32(_mm_max_epi32(_mm_add_epi64(even, half), low), high);
        odd = _mm_min_epi32(_mm_max_epi32(_mm_add_epi64(odd, half), low), high);
        scaled = _mm_blend_epi16(_mm_srli_epi64(even, kCleanShift),
                                 _mm_slli_epi64(odd, 32 - kCleanShift), kHighHalfWords);
      } else {
        scaled =
            _mm_srai_epi32(_mm_blend_epi16(_mm_srli_epi64(even, kDeviceShift),
                                           _mm_slli_epi64(odd, 32 - kDeviceShift), kHighHalfWords),
                           1);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + i), _mm_packs_epi32(scaled, scaled));
    }
  }
};

}  // namespace

void FilterBlockSse41(EQ_State& state, const FilterBlock& block) {
  lane_filter::FilterBlockOnLanes<Sse41Lanes>(state, block);
}
