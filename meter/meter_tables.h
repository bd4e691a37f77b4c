// Constant tables and the scratch array of the level meter.
#pragma once

#include <cstdint>

#include "level_meter.h"

inline constexpr int kCosTableSize = 128;
inline constexpr int kMeterRowCount = 3;
inline constexpr int kMeterScratchSize = 256;

// One full cosine period in Q14; the phase of a lookup is masked with 127.
extern const std::int16_t CosTableQ14[kCosTableSize];

// Bin numbers of bands 0..9 per sample-rate class; a bin b is a cosine of
// b/64 cycles per decimated sample.
enum MeterRow { kRowAbove16000 = 0, kRowAt16000 = 1, kRowBelow16000 = 2 };
extern const std::int16_t MeterBinRows[kMeterRowCount][METER_BAND_COUNT];

// The decimated first channel of the current call. One per process, so meter
// calls must not overlap; a call reads only the entries it wrote itself.
extern std::int16_t MeterScratch[kMeterScratchSize];

// |acc| scaled to the display: divided by 2^(10 - adjust), rounded to
// nearest with halves upward, capped at the top of the range.
std::int32_t ScaleMeterLevel(std::int32_t magnitude, int adjust);
