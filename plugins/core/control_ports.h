// The plugins' ports, in the order both plugin formats number them: the
// control ports first, then the audio ports. The LV2 Turtle states the same
// ports; the host tests compare what the two formats show.
#pragma once

#include <cstdint>

#include "equalizer.h"

namespace eq_plugin {

enum ControlPortIndex : std::uint32_t {
  kEnabledPort = 0,
  kPreampPort = 1,
  kFirstBandPort = 2,  // bands 0 to 9 follow in order
  kDeviceArithmeticPort = kFirstBandPort + EQ_BAND_COUNT,
  kFollowStorePort,
  kControlPortCount,
};

// Audio ports follow the controls: In, Out for one channel; In L, In R,
// Out L, Out R for two.
inline constexpr std::uint32_t FirstInputPort() {
  return kControlPortCount;
}
inline constexpr std::uint32_t FirstOutputPort(int channels) {
  return kControlPortCount + static_cast<std::uint32_t>(channels);
}
inline constexpr std::uint32_t PortCount(int channels) {
  return kControlPortCount + 2 * static_cast<std::uint32_t>(channels);
}

struct ControlPort {
  const char* Name;
  float Minimum, Maximum, Default;
  bool Toggled;  // off at 0 or below, on above 0; otherwise whole dB
};

// The levels are whole dB from -16 to +16. The preamp's +6 dB offsets the
// output stage's halving, so that the defaults pass the input within 0.02 dB
// of its level, as the flat preset does.
inline constexpr float kMinimumLevelDb = -16;
inline constexpr float kMaximumLevelDb = 16;
inline constexpr float kDefaultPreampDb = 6;

inline constexpr ControlPort kControlPorts[kControlPortCount] = {
    {"Enabled", 0, 1, 1, true},
    {"Preamp (dB)", kMinimumLevelDb, kMaximumLevelDb, kDefaultPreampDb, false},
    {"Band 0 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 1 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 2 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 3 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 4 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 5 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 6 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 7 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 8 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Band 9 (dB)", kMinimumLevelDb, kMaximumLevelDb, 0, false},
    {"Device arithmetic", 0, 1, 0, true},
    {"Follow settings store", 0, 1, 0, true},
};

}  // namespace eq_plugin
