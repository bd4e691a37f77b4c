// What this CPU can do at best with AVX2 for the sections' arithmetic, beside
// RunFiltersBlock: per vector of four lanes and sample, only the operations of
// one section step (device: four vpmuldq, four shifts and three 32-bit adds;
// bounded, a device section whose outputs stay below 2^26: four vpmuldq, one
// shift, one and, three 32-bit adds on the high halves; clean, class N: four
// vpmuldq, two shifts, seven adds), with the words in memory as in the real
// loop. Vectors side by side show the throughput
// bound; one alone, the latency of the recurrence's chain.
// Reported per vector step and, as per_channel_sample, for stereo with ten
// bands (2.5 vector steps per channel-sample). Compiled with -mavx2, this
// file alone; skipped where the CPU has no AVX2.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstddef>

namespace {

__m256i Q27(__m256i a, __m256i b) {
  return _mm256_srli_epi64(_mm256_mul_epi32(a, b), 27);
}

struct Section {
  __m256i y1, y2, a1, a2;
};

[[gnu::always_inline]] inline void DeviceStep(__m256i d, const __m256i* words, Section& s,
                                              __m256i& sum) {
  const __m256i y = _mm256_add_epi32(_mm256_sub_epi32(Q27(d, words[0]), Q27(s.y2, words[1])),
                                     Q27(s.y1, words[2]));
  s.y2 = s.y1;
  s.y1 = y;
  sum = _mm256_add_epi32(sum, Q27(words[3], y));
}

// The outputs held as 32 y, 32 Alpha in words[0]: each product's high half
// is its truncated result.
[[gnu::always_inline]] inline void BoundedStep(__m256i d, const __m256i* words, Section& s,
                                               __m256i& sum) {
  const __m256i high = _mm256_add_epi32(
      _mm256_sub_epi32(_mm256_mul_epi32(d, words[0]), _mm256_mul_epi32(s.y2, words[1])),
      _mm256_mul_epi32(s.y1, words[2]));
  s.y2 = s.y1;
  s.y1 = _mm256_and_si256(_mm256_srli_epi64(high, 27), _mm256_set1_epi64x(-32));
  sum = _mm256_add_epi32(sum, _mm256_mul_epi32(words[3], s.y1));
}

[[gnu::always_inline]] inline void CleanStep(__m256i d, const __m256i* words, Section& s,
                                             __m256i& sum) {
  const __m256i feedback = _mm256_add_epi64(s.a1, _mm256_sub_epi64(s.a1, s.a2));
  const __m256i fed = _mm256_add_epi64(
      _mm256_sub_epi64(_mm256_mul_epi32(d, words[0]), _mm256_mul_epi32(s.y2, words[1])), feedback);
  const __m256i a = _mm256_add_epi64(fed, _mm256_mul_epi32(s.y1, words[2]));
  s.a2 = s.a1;
  s.a1 = a;
  s.y2 = s.y1;
  s.y1 = _mm256_srli_epi64(a, 27);
  sum = _mm256_add_epi32(sum, _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(words[3], s.y1),
                                                                 _mm256_set1_epi64x(1 << 26)),
                                                27));
}

enum class Form { kDevice, kBounded, kClean };

template <std::size_t kVectors, Form kForm>
[[gnu::noinline]] void Steps(const __m256i* differences, const __m256i* words, Section* sections,
                             __m256i* sums, int frames) {
  Section s[kVectors];
  for (std::size_t k = 0; k < kVectors; ++k) s[k] = sections[k];
  for (int n = 0; n < frames; ++n) {
    const __m256i d = differences[n];
    __m256i sum = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kVectors; ++k) {
      if constexpr (kForm == Form::kClean) {
        CleanStep(d, words + 4 * k, s[k], sum);
      } else if constexpr (kForm == Form::kBounded) {
        BoundedStep(d, words + 4 * k, s[k], sum);
      } else {
        DeviceStep(d, words + 4 * k, s[k], sum);
      }
    }
    sums[n] = sum;
  }
  for (std::size_t k = 0; k < kVectors; ++k) sections[k] = s[k];
}

template <std::size_t kVectors, Form kForm>
void SectionStepBound(benchmark::State& state) {
  constexpr bool kClean = kForm == Form::kClean;
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  constexpr int kFrames = 1024;
  alignas(32) static __m256i differences[kFrames], sums[kFrames], words[16];
  for (int n = 0; n < kFrames; ++n) differences[n] = _mm256_set1_epi32((n * 7919) % 4001 - 2000);
  for (int k = 0; k < 4; ++k) {
    words[4 * k] = _mm256_set1_epi32(kForm == Form::kBounded ? 5000000 * 32 : 5000000);
    words[4 * k + 1] = _mm256_set1_epi32(kClean ? -12000000 : 120000000);
    words[4 * k + 2] = _mm256_set1_epi32(kClean ? -15000000 : 250000000);
    words[4 * k + 3] = _mm256_set1_epi32(100000000);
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
      steps / 2.5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Clean with two side by side: with more, GCC no longer keeps their state in
// registers and the loop gets slower.
BENCHMARK(SectionStepBound<4, Form::kDevice>)->Name("SectionStepBound/device/side_by_side:4");
BENCHMARK(SectionStepBound<1, Form::kDevice>)->Name("SectionStepBound/device/side_by_side:1");
BENCHMARK(SectionStepBound<4, Form::kBounded>)->Name("SectionStepBound/bounded/side_by_side:4");
BENCHMARK(SectionStepBound<1, Form::kBounded>)->Name("SectionStepBound/bounded/side_by_side:1");
BENCHMARK(SectionStepBound<2, Form::kClean>)->Name("SectionStepBound/clean/side_by_side:2");
BENCHMARK(SectionStepBound<1, Form::kClean>)->Name("SectionStepBound/clean/side_by_side:1");

}  // namespace
