// Constant tables of the filter bank, in their own source files.
#pragma once

#include <cstdint>

#include "engine_state.h"

inline constexpr std::int32_t kMinGainDb = -16;
inline constexpr std::int32_t kMaxGainDb = 16;
inline constexpr int kGainTableSize = kMaxGainDb - kMinGainDb + 1;

// Linear gain in Q27 for each whole dB level from -16 (entry 0) to +16.
extern const std::int32_t GainTableQ27[kGainTableSize];

// Six coefficient sets selected by RateIndex, ten band sections each.
extern const EQ_BandSection BandCoefficientSets[EQ_RATE_INDEX_COUNT][EQ_BAND_COUNT];
// The sampling rate in Hz that each set was made for.
extern const std::int32_t BandCoefficientSetRatesHz[EQ_RATE_INDEX_COUNT];
