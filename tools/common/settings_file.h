// The settings file that eqctl saves and loads: one "key = value" per line,
// "#" starts a comment, blank lines are ignored; a UTF-8 byte-order mark at
// the start and Windows line ends are accepted. It holds exactly the keys
// equalizer (on or off), preamp and band0 to band9 (whole dB, -16 to +16),
// each once, in any order. Anything else is an error at its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "equalizer.h"

namespace eq_tools {

struct FileSettings {
  bool Enabled = false;
  std::int32_t PreampDb = 0;
  std::int32_t BandDb[EQ_BAND_COUNT] = {};
};

struct FileError {
  int Line = 0;  // 1-based; one past the last line for a key that is missing
  std::string Message;
};

// The file's text for `settings`, band lines annotated with the centres of
// the set `rateIndex`. Levels outside -16..+16 are written as the engine uses them.
std::string FormatSettingsFile(const EQ_Settings& settings, std::int32_t rateIndex);

// Parses a whole file; false with `error` set at the first fault.
bool ParseSettingsFile(std::string_view text, FileSettings* settings, FileError* error);

}  // namespace eq_tools
