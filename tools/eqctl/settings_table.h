// The text that "eqctl show" prints: on/off, the preamp and the ten bands
// with their centres, each level with a small bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equalizer.h"

namespace eqctl {

std::string SettingsTable(const EQ_Settings& settings, std::int32_t rateIndex);

// The bytes as hexadecimal, a space after every four (one settings word).
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace eqctl
