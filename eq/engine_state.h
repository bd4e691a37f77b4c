// The engine instance: filter state first, then the host's record address,
// the settings copy and the staleness flag. Clearing it zeroes every byte.
#pragma once

#include <cstdint>
#include <type_traits>

#include "equalizer.h"

// One band section; in the constant tables the fourth word is unused (0).
struct EQ_BandSection {
  std::int32_t Alpha;      // Q27 weight of x[n] - x[n-2]
  std::int32_t Beta;       // Q27 weight of y[n-2], subtracted
  std::int32_t Gamma;      // Q27 weight of y[n-1], added
  std::int32_t GainDelta;  // Q27 linear band gain minus 1.0; 0 skips the band
};

struct EQ_InputHistory {
  std::int32_t X1;  // input one frame back
  std::int32_t X2;  // input two frames back
};

struct EQ_OutputHistory {
  std::int32_t Y1;  // section output one frame back
  std::int32_t Y2;  // section output two frames back
};

struct EQ_State {
  std::int32_t PreampGain;  // Q27
  EQ_BandSection Bands[EQ_BAND_COUNT];
  EQ_InputHistory InHistory[EQ_MAX_CHANNELS];
  EQ_OutputHistory OutHistory[EQ_MAX_CHANNELS][EQ_BAND_COUNT];  // by channel slot, then band
  EQ_StreamParams* Stream;
  EQ_Settings Settings;
  std::int32_t FiltersReady;  // 1 once PreampGain and Bands match Settings
};

// Clearing is a byte fill, so the record must stay plain data.
static_assert(std::is_trivially_copyable_v<EQ_State> && std::is_standard_layout_v<EQ_State>);

// The process-wide instance that the exported calls work on.
extern EQ_State EngineInstance;
