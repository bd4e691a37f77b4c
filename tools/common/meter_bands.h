// The frequency each band of the level meter reads, for labelling its
// levels: eqhost's --meter bars and the settings page's live levels.
#pragma once

#include <cstdint>

namespace eq_tools {

// The frequency meter band `band` (0 to 9) reads at `sampleRate` Hz (8000 to 48000).
double MeterBandHz(std::int32_t sampleRate, int band);

}  // namespace eq_tools
