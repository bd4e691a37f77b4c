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

// The clean arithmetic keeps its sums in 64 bits. Three products of 32-bit
// words and two residues stay far below 2^63, so these sums never overflow.

// The full 64-bit product, nothing shifted out.
inline constexpr std::int64_t WideProduct(std::int32_t a, std::int32_t b) {
  return static_cast<std::int64_t>(a) * b;
}

// Arithmetic shift right (C++20 defines it for negative values): rounds
// toward minus infinity.
inline constexpr std::int64_t FloorShift(std::int64_t value, int bits) {
  return value >> bits;
}

// Adds half of the last kept unit first, so that the shift rounds to nearest
// (ties upward).
inline constexpr std::int64_t RoundingShift(std::int64_t value, int bits) {
  return (value + (std::int64_t{1} << (bits - 1))) >> bits;
}

// The 27 fraction bits that a FloorShift by 27 drops: 0 to 2^27 - 1, also for
// negative values (the mask works on the two's complement bits).
inline constexpr std::int32_t FractionBits27(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(value) &
                                   ((std::uint64_t{1} << 27) - 1));
}

// The low 32 bits, wrapped into the signed range.
inline constexpr std::int32_t LowWord(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

inline constexpr std::int16_t SaturateToInt16(std::int64_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

}  // namespace q27
