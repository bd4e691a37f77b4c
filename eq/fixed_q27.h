// Fixed-point primitives of the equalizer. Q27: signed 32-bit values with 27
// fraction bits. Sums wrap in 32 bits, as on the target; only the final output
// sample saturates. Wrapping goes through unsigned arithmetic so that no
// signed overflow ever happens in C++ terms.
#pragma once

#include <cstdint>

namespace q27 {

inline constexpr std::int32_t kOne = 1 << 27;

// Full 64-bit product, arithmetic shift right by 27, low 32 bits kept.
inline constexpr std::int32_t Multiply(std::int32_t a, std::int32_t b) {
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(product >> 27));
}

inline constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline constexpr std::int32_t WrapSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

inline constexpr std::int16_t SaturateToInt16(std::int32_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

}  // namespace q27
