// Named settings a person can apply in one step.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "equalizer.h"

namespace eq_tools {

struct Preset {
  const char* Name;
  const char* Description;
  std::int32_t PreampDb;
  std::int32_t BandDb[EQ_BAND_COUNT];
};

std::span<const Preset> Presets();

// The preset of that name in any case; nullptr when there is none.
const Preset* FindPreset(std::string_view name);

// For a name that is no preset's, the presets a person likely meant, as
// "did you mean rock?" or "did you mean treble-boost or treble-cut?":
// those whose names start with it, else those nearest to it (a letter
// added, left out, changed, or two neighbours swapped, each one step) when
// at most a third of its length away. "" when nothing is that near.
std::string PresetSuggestion(std::string_view name);

}  // namespace eq_tools
