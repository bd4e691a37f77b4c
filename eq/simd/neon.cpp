// The lane engine on ARMv7 NEON: two 32-bit lanes per vector. vmull.s32 forms
// the full 64-bit products, vshrn by 27 keeps the low 32 bits of their
// arithmetic shift, vrshrn rounds first. Compiled with -mfpu=neon, this file
// alone.
#include <arm_neon.h>

#include "lane_filter.h"

namespace {

struct NeonLanes {
  using Value = int32x2_t;
  using Wide = int64x2_t;
  using LaneWord = std::int32_t;
  static constexpr int kWidth = 2;
  static constexpr int kDeviceGroupVectors = 3;
  // Three clean vectors spill their sums to the stack: 10.75 instead of 7.5
  // instructions per band-lane and sample for class N.
  static constexpr int kCleanGroupVectors = 2;
  static constexpr int kOutputBlock = 4;
  static constexpr bool kBoundedProducts = false;

  static Value Load(const LaneWord* words) { return vld1_s32(words); }
  static void Store(LaneWord* words, Value value) { vst1_s32(words, value); }
  static Wide LoadWide(const std::int64_t* words) { return vld1q_s64(words); }
  static void StoreWide(std::int64_t* words, Wide value) { vst1q_s64(words, value); }
  static Value Zero() { return vdup_n_s32(0); }

  static Value Add(Value a, Value b) { return vadd_s32(a, b); }
  static Value Subtract(Value a, Value b) { return vsub_s32(a, b); }
  static Value Q27Product(Value a, Value b) { return vshrn_n_s64(vmull_s32(a, b), 27); }

  static Wide Product(Value a, Value b) { return vmull_s32(a, b); }
  static Wide AddWide(Wide a, Wide b) { return vaddq_s64(a, b); }
  static Wide SubtractWide(Wide a, Wide b) { return vsubq_s64(a, b); }
  static Wide MaskAndFlip(Wide a, Wide mask, Wide sign) {
    return veorq_s64(vandq_s64(a, mask), sign);
  }
  static Value FloorShift27(Wide a) { return vshrn_n_s64(a, 27); }
  static Value RoundShift27(Wide a) { return vrshrn_n_s64(a, 27); }
  static Value AddTerm(Value sum, Wide product) { return Add(sum, FloorShift27(product)); }
  static Value AddRoundedTerm(Value sum, Wide product) { return Add(sum, RoundShift27(product)); }

  // Lane i takes the difference of slot i % kGroup.
  template <int kGroup>
  static Value LoadDifferences(const std::int32_t* differences) {
    if constexpr (kGroup == 1) {
      return vld1_dup_s32(differences);
    } else {
      return vld1_s32(differences);
    }
  }

  template <int kGroup>
  static void ReduceSums(const Value* sums, int frames, std::int32_t* sampleSums) {
    if constexpr (kGroup == 2) {
      for (int n = 0; n < frames; ++n) vst1_s32(sampleSums + 2 * n, sums[n]);
    } else {
      for (int n = 0; n < frames; n += 2) vst1_s32(sampleSums + n, vpadd_s32(sums[n], sums[n + 1]));
    }
  }

  // Four channel-samples at a time. vqrshrn rounds, shifts and limits the
  // 64-bit result to 32 bits, vqmovn then to 16: together the saturation of
  // the whole result.
  template <bool kClean>
  static void FinishSamples(const std::int32_t* inputs, const std::int32_t* sums, int count,
                            std::int32_t preampGain, std::int16_t* samples) {
    const int32x2_t gain = vdup_n_s32(preampGain);
    for (int i = 0; i < count; i += 4) {
      const int32x4_t t = vaddq_s32(vld1q_s32(inputs + i), vld1q_s32(sums + i));
      const int64x2_t low = vmull_s32(vget_low_s32(t), gain);
      const int64x2_t high = vmull_s32(vget_high_s32(t), gain);
      int32x4_t scaled;
      if constexpr (kClean) {
        scaled = vcombine_s32(vqrshrn_n_s64(low, 28), vqrshrn_n_s64(high, 28));
      } else {
        scaled = vshrq_n_s32(vcombine_s32(vshrn_n_s64(low, 27), vshrn_n_s64(high, 27)), 1);
      }
      vst1_s16(samples + i, vqmovn_s32(scaled));
    }
  }
};

}  // namespace

void FilterBlockNeon(EQ_State& state, const FilterBlock& block) {
  lane_filter::FilterBlockOnLanes<NeonLanes>(state, block);
}
