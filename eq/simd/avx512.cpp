// The lane engine on AVX-512 (F, BW, DQ, VL): eight 64-bit lanes per vector,
// each holding one section's 32-bit value in its low half, as in sse41.cpp.
// The band terms are summed in the high halves instead, where the bounded
// kind's products leave them; zero-masking and the ternary logic operation
// save the operations that the other paths spend on clearing and masking.
// Compiled with those four -m flags, this file alone.
// GCC 12 warns inside its own AVX-512 header, where the intrinsics' unused
// merge sources are left undefined on purpose (its bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>
#include <cstring>

#include "lane_filter.h"

namespace {

struct Avx512Lanes {
  using Value = __m512i;
  using Wide = __m512i;
  using LaneWord = std::int64_t;
  static constexpr int kWidth = 8;
  // Five device vectors side by side fit the 32 registers; a fourth clean
  // one spills (measured: 8 channels, clean, 2.1 to 2.3 ns per
  // channel-sample).
  static constexpr int kDeviceGroupVectors = 5;
  static constexpr int kCleanGroupVectors = 3;
  static constexpr int kOutputBlock = 16;
  static constexpr bool kBoundedProducts = true;
  // The high 32-bit half of each lane.
  static constexpr __mmask16 kHighHalves = 0xAAAA;
  // A product's bits 27..58 moved to its high half.
  static constexpr unsigned kToHighHalf = 32 - 27;
  // The output stage's shifts: the Q27 product's, and the clean one's that
  // also halves.
  static constexpr unsigned kDeviceShift = 27;
  static constexpr unsigned kCleanShift = 28;

  static Value Load(const LaneWord* words) { return _mm512_loadu_si512(words); }
  static void Store(LaneWord* words, Value value) { _mm512_storeu_si512(words, value); }
  static Wide LoadWide(const std::int64_t* words) { return Load(words); }
  static void StoreWide(std::int64_t* words, Wide value) { Store(words, value); }
  static Value Zero() { return _mm512_setzero_si512(); }

  static Value Add(Value a, Value b) { return _mm512_add_epi32(a, b); }
  static Value Subtract(Value a, Value b) { return _mm512_sub_epi32(a, b); }
  static Value Q27Product(Value a, Value b) {
    return _mm512_srli_epi64(_mm512_mul_epi32(a, b), 27);
  }

  static Wide Product(Value a, Value b) { return _mm512_mul_epi32(a, b); }
  static Wide AddWide(Wide a, Wide b) { return _mm512_add_epi64(a, b); }
  static Wide SubtractWide(Wide a, Wide b) { return _mm512_sub_epi64(a, b); }
  // (a & mask) ^ sign in one operation, whose truth table is that function
  // of the tables of its three inputs a, mask, sign: 0xF0, 0xCC, 0xAA.
  static constexpr int kAndThenXor = (0xF0 & 0xCC) ^ 0xAA;
  static Wide MaskAndFlip(Wide a, Wide mask, Wide sign) {
    return _mm512_ternarylogic_epi64(a, mask, sign, kAndThenXor);
  }
  static Value FloorShift27(Wide a) { return _mm512_srli_epi64(a, 27); }
  static Value RoundShift27(Wide a) {
    return _mm512_srli_epi64(_mm512_add_epi64(a, _mm512_set1_epi64(lane_filter::kHalfUnit)), 27);
  }
  // The terms in the high halves: bits 27..58 of the product shifted there.
  static Value AddTerm(Value sum, Wide product) {
    return _mm512_add_epi32(sum, _mm512_slli_epi64(product, kToHighHalf));
  }
  static Value AddRoundedTerm(Value sum, Wide product) {
    return AddTerm(sum, _mm512_add_epi64(product, _mm512_set1_epi64(lane_filter::kHalfUnit)));
  }

  // The bounded kind (bounded_sections.h): products whose high halves are
  // the truncated results, combined there with the low halves cleared, and
  // y * 2^32 shifted down to 32 y.
  static Value HighDifference(Wide a, Wide b) { return _mm512_maskz_sub_epi32(kHighHalves, a, b); }
  static Value HighSum(Wide a, Wide b) { return _mm512_maskz_add_epi32(kHighHalves, a, b); }
  static Value ScaledFromHigh(Value high) {
    return _mm512_srai_epi64(high, 32 - lane_filter::kBoundedShift);
  }
  static Value AddHighTerm(Value sum, Wide product) { return _mm512_add_epi32(sum, product); }

  // Lane i takes the difference of slot i % kGroup.
  template <int kGroup>
  static Value LoadDifferences(const std::int32_t* differences) {
    if constexpr (kGroup == 1) {
      return _mm512_set1_epi32(*differences);
    } else if constexpr (kGroup == 2) {
      std::int64_t pair;
      std::memcpy(&pair, differences, sizeof pair);
      return _mm512_shuffle_epi32(_mm512_set1_epi64(pair), _MM_PERM_BBAA);
    } else if constexpr (kGroup == 4) {
      return _mm512_cvtepu32_epi64(_mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(differences))));
    } else {
      return _mm512_cvtepu32_epi64(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(differences)));
    }
  }

  // Lane j of a frame's sum vector holds, in its high half, the terms of
  // band slot j / kGroup of slot j % kGroup. Halving: lanes j and j + 4 of
  // one frame added, the frame's four sums in lanes 0-3 and the next frame's
  // in 4-7 (slots stay in place); quartering: lanes j and j + 2 within each
  // half, four frames' pairs side by side; pairing: the lanes of each pair
  // added, frames 0..3 and 4..7 interleaved. The last step gathers the high
  // halves in order.
  static __m512i AddHalves(__m512i a, __m512i b) {
    return _mm512_add_epi32(_mm512_shuffle_i64x2(a, b, kLowerHalves),
                            _mm512_shuffle_i64x2(a, b, kUpperHalves));
  }
  static __m512i AddQuarters(__m512i a, __m512i b) {
    return _mm512_add_epi32(_mm512_shuffle_i64x2(a, b, kEvenQuarters),
                            _mm512_shuffle_i64x2(a, b, kOddQuarters));
  }
  static __m512i AddPairs(__m512i a, __m512i b) {
    return _mm512_add_epi32(_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b));
  }
  // vshufi64x2 selectors: 128-bit quarters 0, 1 of each source; 2, 3; 0, 2; 1, 3.
  static constexpr int kLowerHalves = 0x44;
  static constexpr int kUpperHalves = 0xEE;
  static constexpr int kEvenQuarters = 0x88;
  static constexpr int kOddQuarters = 0xDD;

  // Eight sums at a time: one frame of eight slots, two of four, four of
  // two or eight of one.
  template <int kGroup>
  static void ReduceSums(const Value* sums, int frames, std::int32_t* sampleSums) {
    constexpr int kFrames = 8 / kGroup;
    // The 32-bit words holding frames (or slots) 0..7.
    const __m512i gather =
        kGroup == 1 ? _mm512_setr_epi32(1, 5, 9, 13, 3, 7, 11, 15, 0, 0, 0, 0, 0, 0, 0, 0)
                    : _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int n = 0; n < frames; n += kFrames) {
      const Value* s = sums + n;
      __m512i reduced;
      if constexpr (kGroup == 8) {
        reduced = s[0];
      } else if constexpr (kGroup == 4) {
        reduced = AddHalves(s[0], s[1]);
      } else if constexpr (kGroup == 2) {
        reduced = AddQuarters(AddHalves(s[0], s[1]), AddHalves(s[2], s[3]));
      } else {
        reduced = AddPairs(AddQuarters(AddHalves(s[0], s[1]), AddHalves(s[2], s[3])),
                           AddQuarters(AddHalves(s[4], s[5]), AddHalves(s[6], s[7])));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sampleSums + n * kGroup),
                          _mm512_castsi512_si256(_mm512_permutexvar_epi32(gather, reduced)));
    }
  }

  // Sixteen channel-samples at a time: the even and the odd 32-bit values
  // are multiplied apart, each result limited in 64 bits where it must be,
  // and the low words brought together in order.
  template <bool kClean>
  static void FinishSamples(const std::int32_t* inputs, const std::int32_t* sums, int count,
                            std::int32_t preampGain, std::int16_t* samples) {
    const __m512i gain = _mm512_set1_epi32(preampGain);
    const __m512i interleave =
        _mm512_setr_epi32(0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30);
    for (int i = 0; i < count; i += 16) {
      const __m512i t =
          _mm512_add_epi32(_mm512_loadu_si512(inputs + i), _mm512_loadu_si512(sums + i));
      __m512i even = _mm512_mul_epi32(t, gain);
      __m512i odd = _mm512_mul_epi32(_mm512_srli_epi64(t, 32), gain);
      __m512i scaled;
      if constexpr (kClean) {
        const __m512i half = _mm512_set1_epi64(std::int64_t{1} << (kCleanShift - 1));
        const __m512i low = _mm512_set1_epi64(INT16_MIN);
        const __m512i high = _mm512_set1_epi64(INT16_MAX);
        even = _mm512_min_epi64(
            _mm512_max_epi64(_mm512_srai_epi64(_mm512_add_epi64(even, half), kCleanShift), low),
            high);
        odd = _mm512_min_epi64(
            _mm512_max_epi64(_mm512_srai_epi64(_mm512_add_epi64(odd, half), kCleanShift), low),
            high);
        scaled = _mm512_permutex2var_epi32(even, interleave, odd);
      } else {
        scaled = _mm512_srai_epi32(
            _mm512_permutex2var_epi32(_mm512_srli_epi64(even, kDeviceShift), interleave,
                                      _mm512_srli_epi64(odd, kDeviceShift)),
            1);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), _mm512_cvtsepi32_epi16(scaled));
    }
  }
};

}  // namespace

void FilterBlockAvx512(EQ_State& state, const FilterBlock& block) {
  lane_filter::FilterBlockOnLanes<Avx512Lanes>(state, block);
}
