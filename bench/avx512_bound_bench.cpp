// What this CPU can do at best with AVX-512 for the sections' arithmetic,
// beside RunFiltersBlock's avx512 figures: per vector of eight lanes and
// sample, only the operations of one section step, with the words in memory
// as in the real loop. The forms are those of lane_filter.h:
// - device: four vpmuldq, four shifts, three 32-bit adds (eleven);
// - bounded (device, a section whose outputs stay below 2^26): four vpmuldq,
//   one shift, three 32-bit adds on the high halves (eight);
// - clean, second order: four vpmuldq, two shifts, six 64-bit adds (twelve);
// - clean, first order: four vpmuldq, two shifts, one ternary logic
//   operation and six adds (thirteen).
// Vectors side by side show the throughput bound; one or two alone, the
// latency of the recurrence's chain. The engine runs mono's two vectors,
// stereo's three and eight channels' ten in groups of five (device) or of
// three and two (clean) side by side. Reported per vector step and, as
// per_channel_sample, for stereo with ten bands (three vectors of four bands
// and two slots per frame: 1.5 vector steps per channel-sample). Compiled for
// AVX-512 F, BW, DQ and VL, this file alone; skipped where the CPU cannot run
// the avx512 filter path.
#include <benchmark/benchmark.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "filter_paths.h"

namespace {

constexpr __mmask16 kHighHalves = 0xAAAA;
constexpr std::int64_t kHalfUnit = std::int64_t{1} << 26;

enum class Form { kDevice, kBounded, kSecondOrder, kSecondOrderSums, kFirstOrder };

struct Section {
  __m512i y1, y2, a1, a2;
};

// Alpha, Beta, Gamma, GainDelta, and for the first order the feedback's
// mask, sign and bias.
constexpr std::size_t kWords = 7;

template <Form kForm>
[[gnu::always_inline]] inline void Step(__m512i d, const __m512i* w, Section& s, __m512i& sum) {
  if constexpr (kForm == Form::kDevice) {
    const __m512i p1 = _mm512_srli_epi64(_mm512_mul_epi32(d, w[0]), 27);
    const __m512i p2 = _mm512_srli_epi64(_mm512_mul_epi32(s.y2, w[1]), 27);
    const __m512i p3 = _mm512_srli_epi64(_mm512_mul_epi32(s.y1, w[2]), 27);
    s.y2 = _mm512_add_epi32(_mm512_sub_epi32(p1, p2), p3);
    sum = _mm512_add_epi32(sum, _mm512_slli_epi64(_mm512_mul_epi32(w[3], s.y2), 5));
  } else if constexpr (kForm == Form::kBounded) {
    const __m512i fed = _mm512_maskz_sub_epi32(kHighHalves, _mm512_mul_epi32(d, w[0]),
                                               _mm512_mul_epi32(s.y2, w[1]));
    s.y2 = _mm512_srai_epi64(_mm512_maskz_add_epi32(kHighHalves, fed, _mm512_mul_epi32(s.y1, w[2])),
                             27);
    sum = _mm512_add_epi32(sum, _mm512_mul_epi32(w[3], s.y2));
  } else {
    __m512i a;
    if constexpr (kForm == Form::kSecondOrder) {
      // a1 holds the last sum, a2 its first difference.
      const __m512i fed = _mm512_sub_epi64(_mm512_mul_epi32(d, w[0]), _mm512_mul_epi32(s.y2, w[1]));
      s.a2 = _mm512_add_epi64(_mm512_add_epi64(s.a2, fed), _mm512_mul_epi32(s.y1, w[2]));
      s.a1 = _mm512_add_epi64(s.a1, s.a2);
      a = s.a1;
    } else if constexpr (kForm == Form::kSecondOrderSums) {
      // The last two sums, 2 a1 - a2 fed back: one add more, one less on the chain.
      const __m512i feedback = _mm512_add_epi64(s.a1, _mm512_sub_epi64(s.a1, s.a2));
      const __m512i fed = _mm512_add_epi64(
          _mm512_sub_epi64(_mm512_mul_epi32(d, w[0]), _mm512_mul_epi32(s.y2, w[1])), feedback);
      s.a2 = _mm512_add_epi64(fed, _mm512_mul_epi32(s.y1, w[2]));
      a = s.a2;
    } else {
      const __m512i feedback =
          _mm512_add_epi64(_mm512_ternarylogic_epi64(s.a1, w[4], w[5], 0x6A), w[6]);
      const __m512i fed = _mm512_add_epi64(
          _mm512_sub_epi64(_mm512_mul_epi32(d, w[0]), _mm512_mul_epi32(s.y2, w[1])), feedback);
      s.a2 = _mm512_add_epi64(fed, _mm512_mul_epi32(s.y1, w[2]));
      a = s.a2;
    }
    s.y2 = _mm512_srli_epi64(a, 27);
    sum = _mm512_add_epi32(
        sum, _mm512_slli_epi64(
                 _mm512_add_epi64(_mm512_mul_epi32(w[3], s.y2), _mm512_set1_epi64(kHalfUnit)), 5));
  }
}

// The new output replaces y2 (and for the first order the new sum a2); the
// roles swap from sample to sample, as in the engine.
template <std::size_t kVectors, Form kForm>
[[gnu::noinline]] void Steps(const __m512i* differences, const __m512i* words, Section* sections,
                             __m512i* sums, int frames) {
  Section s[kVectors];
  for (std::size_t k = 0; k < kVectors; ++k) s[k] = sections[k];
  const auto swap = [&] {
    for (std::size_t k = 0; k < kVectors; ++k) {
      const __m512i y = s[k].y1;
      s[k].y1 = s[k].y2;
      s[k].y2 = y;
      if constexpr (kForm == Form::kFirstOrder || kForm == Form::kSecondOrderSums) {
        const __m512i a = s[k].a1;
        s[k].a1 = s[k].a2;
        s[k].a2 = a;
      }
    }
  };
  for (int n = 0; n < frames; ++n) {
    const __m512i d = differences[n];
    __m512i sum = _mm512_setzero_si512();
    for (std::size_t k = 0; k < kVectors; ++k) Step<kForm>(d, words + kWords * k, s[k], sum);
    sums[n] = sum;
    swap();
  }
  for (std::size_t k = 0; k < kVectors; ++k) sections[k] = s[k];
}

template <std::size_t kVectors, Form kForm>
void SectionStepBoundAvx512(benchmark::State& state) {
  if (!FilterPathAvailable(FilterPath::kAvx512)) {
    state.SkipWithError("this CPU cannot run the avx512 path");
    return;
  }
  constexpr int kFrames = 1024;
  alignas(64) static __m512i differences[kFrames], sums[kFrames], words[kWords * 8];
  for (int n = 0; n < kFrames; ++n) differences[n] = _mm512_set1_epi32((n * 7919) % 4001 - 2000);
  const bool clean = kForm != Form::kDevice && kForm != Form::kBounded;
  for (std::size_t k = 0; k < 8; ++k) {
    __m512i* w = words + kWords * k;
    w[0] = _mm512_set1_epi64(kForm == Form::kBounded ? 5000000 * 32 : 5000000);
    w[1] = _mm512_set1_epi64(clean ? -12000000 : 120000000);
    w[2] = _mm512_set1_epi64(clean ? -15000000 : 250000000);
    w[3] = _mm512_set1_epi64(100000000);
    w[4] = _mm512_set1_epi64(-1);
    w[5] = _mm512_set1_epi64(0);
    w[6] = _mm512_set1_epi64(0);
  }
  Section sections[kVectors] = {};
  for (auto _ : state) {
    Steps<kVectors, kForm>(differences, words, sections, sums, kFrames);
    benchmark::ClobberMemory();
  }
  const double steps = static_cast<double>(kFrames) * kVectors;
  state.counters["per_vector_step"] = benchmark::Counter(
      steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["per_channel_sample"] = benchmark::Counter(
      steps / 1.5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(SectionStepBoundAvx512<6, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:6");
BENCHMARK(SectionStepBoundAvx512<5, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:5");
BENCHMARK(SectionStepBoundAvx512<4, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:4");
BENCHMARK(SectionStepBoundAvx512<3, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:3");
BENCHMARK(SectionStepBoundAvx512<2, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:2");
BENCHMARK(SectionStepBoundAvx512<1, Form::kDevice>)
    ->Name("SectionStepBound/avx512/device/side_by_side:1");
BENCHMARK(SectionStepBoundAvx512<6, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:6");
BENCHMARK(SectionStepBoundAvx512<5, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:5");
BENCHMARK(SectionStepBoundAvx512<4, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:4");
BENCHMARK(SectionStepBoundAvx512<3, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:3");
BENCHMARK(SectionStepBoundAvx512<2, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:2");
BENCHMARK(SectionStepBoundAvx512<1, Form::kBounded>)
    ->Name("SectionStepBound/avx512/bounded/side_by_side:1");
BENCHMARK(SectionStepBoundAvx512<4, Form::kSecondOrder>)
    ->Name("SectionStepBound/avx512/clean_second_order/side_by_side:4");
BENCHMARK(SectionStepBoundAvx512<3, Form::kSecondOrder>)
    ->Name("SectionStepBound/avx512/clean_second_order/side_by_side:3");
BENCHMARK(SectionStepBoundAvx512<2, Form::kSecondOrder>)
    ->Name("SectionStepBound/avx512/clean_second_order/side_by_side:2");
BENCHMARK(SectionStepBoundAvx512<1, Form::kSecondOrder>)
    ->Name("SectionStepBound/avx512/clean_second_order/side_by_side:1");
BENCHMARK(SectionStepBoundAvx512<3, Form::kSecondOrderSums>)
    ->Name("SectionStepBound/avx512/clean_second_order_sums/side_by_side:3");
BENCHMARK(SectionStepBoundAvx512<2, Form::kSecondOrderSums>)
    ->Name("SectionStepBound/avx512/clean_second_order_sums/side_by_side:2");
BENCHMARK(SectionStepBoundAvx512<4, Form::kFirstOrder>)
    ->Name("SectionStepBound/avx512/clean_first_order/side_by_side:4");
BENCHMARK(SectionStepBoundAvx512<3, Form::kFirstOrder>)
    ->Name("SectionStepBound/avx512/clean_first_order/side_by_side:3");
BENCHMARK(SectionStepBoundAvx512<2, Form::kFirstOrder>)
    ->Name("SectionStepBound/avx512/clean_first_order/side_by_side:2");
BENCHMARK(SectionStepBoundAvx512<1, Form::kFirstOrder>)
    ->Name("SectionStepBound/avx512/clean_first_order/side_by_side:1");

}  // namespace
