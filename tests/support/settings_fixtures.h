// Settings records for tests, on any platform.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "equalizer.h"

namespace test_support {

// Settings switched on with the given preamp and all bands at `bandDb`.
inline EQ_Settings FlatSettings(std::int32_t preampDb = 0, std::int32_t bandDb = 0) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = preampDb;
  for (std::int32_t& level : settings.BandDb) level = bandDb;
  return settings;
}

// Settings on or off with the given preamp and the first bands' levels; the
// bands not given are at 0 dB.
inline EQ_Settings SettingsWith(bool on, std::int32_t preampDb,
                                const std::vector<std::int32_t>& bandDb) {
  EQ_Settings settings{};
  settings.Enabled = on ? 1 : 0;
  settings.PreampDb = preampDb;
  for (std::size_t band = 0; band < bandDb.size() && band < EQ_BAND_COUNT; ++band) {
    settings.BandDb[band] = bandDb[band];
  }
  return settings;
}

// A copy filled with a recognisable pattern, to see which words a read replaced.
inline EQ_Settings PatternedSettings() {
  EQ_Settings settings;
  std::memset(&settings, 0x77, sizeof settings);
  return settings;
}

// The record's bytes as the store holds them.
inline std::vector<std::uint8_t> BytesOf(const EQ_Settings& settings) {
  std::vector<std::uint8_t> bytes(sizeof settings);
  std::memcpy(bytes.data(), &settings, sizeof settings);
  return bytes;
}

}  // namespace test_support
