// The player's part of eqhost: one EQ_Init, one EQ_Process per block through
// one stream record, one EQ_UnInit, with the blocks read from the input and
// written to the output as a player would play them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_state.h"
#include "sound_files.h"

namespace eqhost {

inline constexpr char kProgram[] = "eqhost";

struct HostSettings {
  std::string InputName, OutputName;  // for messages
  std::int32_t RateIndex = 1;
  // A set for the input's rate that replaces the stored set RateIndex names
  // (coefficient_rule::SetForRate), or null for the stored set.
  const EQ_BandSection* CoefficientSet = nullptr;
  std::int64_t FramesPerBlock = 1024;
  bool Meter = false;
  std::FILE* MeterOut = stdout;  // standard error when standard output carries the sound
  bool Step = false;             // wait for a line on standard input before each block
  bool Realtime = false;         // pace the blocks at the input's own rate
};

// Equalizes all of `input` into `output`; returns the exit status. A file
// output is committed (by the caller) only when every block went through.
// An interruption ends the run early (Interruption() then tells it).
int RunHost(const HostSettings& settings, InputFile& input, SoundSink& output);

}  // namespace eqhost
