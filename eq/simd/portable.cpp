// The blocked scalar path: the lane engine with one lane per vector, so a
// band (or a few side by side) runs through a whole chunk with its words and
// history in registers instead of being reloaded for every sample. Plain C++
// for every target; the path of ARMv5TE, of x86 CPUs without SSE4.1, and the
// fallback everywhere.
#include "lane_filter.h"

namespace {

struct PortableLanes {
  using Value = std::int32_t;
  using Wide = std::int64_t;
  using LaneWord = std::int32_t;
  static constexpr int kWidth = 1;
#if defined(__arm__)
  // 32-bit ARM has too few registers for two bands' words and histories.
  static constexpr int kDeviceGroupVectors = 1;
  static constexpr int kCleanGroupVectors = 1;
#else
  static constexpr int kDeviceGroupVectors = 4;
  static constexpr int kCleanGroupVectors = 3;
#endif

  static constexpr int kOutputBlock = 1;
  static constexpr bool kBoundedProducts = false;

  static Value Load(const LaneWord* words) {
    return *words;
  }
  static void Store(LaneWord* words, Value value) {
    *words = value;
  }
  static Wide LoadWide(const std::int64_t* words) {
    return *words;
  }
  static void StoreWide(std::int64_t* words, Wide value) {
    *words = value;
  }
  static Value Zero() {
    return 0;
  }

  static Value Add(Value a, Value b) {
    return lane_filter::WrapAdd(a, b);
  }
  static Value Subtract(Value a, Value b) {
    return lane_filter::WrapSubtract(a, b);
  }
  // Full product, arithmetic shift by 27, low 32 bits.
  static Value Q27Product(Value a, Value b) {
    return lane_filter::LowWord(static_cast<std::int64_t>(a) * b >> 27);
  }

  // 64-bit sums wrap (through unsigned values): the engine needs them only
  // modulo 2^59.
  static Wide Product(Value a, Value b) {
    return static_cast<std::int64_t>(a) * b;
  }
  static Wide AddWide(Wide a, Wide b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  }
  static Wide SubtractWide(Wide a, Wide b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
  }
  static Wide MaskAndFlip(Wide a, Wide mask, Wide sign) {
    return (a & mask) ^ sign;
  }
  static Value FloorShift27(Wide a) {
    return lane_filter::LowWord(a >> 27);
  }
  static Value RoundShift27(Wide a) {
    return lane_filter::LowWord(AddWide(a, lane_filter::kHalfUnit) >> 27);
  }
  static Value AddTerm(Value sum, Wide product) {
    return Add(sum, FloorShift27(product));
  }
  static Value AddRoundedTerm(Value sum, Wide product) {
    return Add(sum, RoundShift27(product));
  }

  template <int kGroup>
  static Value LoadDifferences(const std::int32_t* differences) {
    return *differences;
  }
  template <int kGroup>
  static void ReduceSums(const Value* sums, int frames, std::int32_t* sampleSums) {
    for (int n = 0; n < frames; ++n) sampleSums[n] = sums[n];
  }
  template <bool kClean>
  static void FinishSamples(const std::int32_t* inputs, const std::int32_t* sums, int count,
                            std::int32_t preampGain, std::int16_t* samples) {
    for (int i = 0; i < count; ++i) {
      samples[i] = lane_filter::FinishSample<kClean>(inputs[i], sums[i], preampGain);
    }
  }
};

}  // namespace

void FilterBlockPortable(EQ_State& state, const FilterBlock& block) {
  lane_filter::FilterBlockOnLanes<PortableLanes>(state, block);
}
