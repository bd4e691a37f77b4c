// Named settings a person can apply in one step.
#pragma once

#include <cstdint>
#include <span>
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

// nullptr when there is no preset of that name.
const Preset* FindPreset(std::string_view name);

}  // namespace eq_tools
