// The commands of eqctl, each returning the program's exit status. The
// command line is parsed in main.cpp; these validate what they are given
// before they touch the store, so that a refusal leaves it as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace eqctl {

inline constexpr char kProgram[] = "eqctl";

int Show(std::int32_t rateIndex, bool raw);

struct SetRequest {
  std::optional<bool> Enabled;
  std::optional<std::string> Preamp;    // as typed
  std::vector<std::string> Bands;       // each "N=DB", as typed
  std::optional<std::string> AllBands;  // "DB,DB,...", as typed
  // The largest preamp that keeps the response with set RateIndex at or
  // below the input's level, chosen after the other changes.
  bool AutoPreamp = false;
  std::int32_t RateIndex = 1;
};
int Set(const SetRequest& request);

// The built-in presets and the user's own, each marked.
int ListPresets();
// A built-in preset, else a user preset.
int ApplyPreset(const std::string& name);
// The stored settings as the user preset `name`; and its removal.
int SavePreset(const std::string& name);
int DeletePreset(const std::string& name);
int Save(const std::string& path, std::int32_t rateIndex);
int Load(const std::string& path);
int Signal();
int Delete();
int WriteRaw(const std::string& path);  // "-" reads standard input
// At `rateHz` when it is above 0 (any sampling rate, with the set the
// plugins take there), else with set `rateIndex` at its own rate.
int Plot(const std::string& path, std::int32_t rateIndex, double rateHz = 0);

struct ImportRequest {
  std::string Path;  // the target curve; "-" reads standard input
  std::int32_t RateIndex = 1;
  bool DryRun = false;
  std::optional<std::string> PlotPath;  // an SVG of the target against the result
  std::string Column;                   // a table's column of gains, by name or number
  bool Normalize = false;               // move the target to a median of 0 dB
  bool Force = false;                   // store a fit that misses the target by much
  bool AutoPreamp = false;              // the preamp then as SetRequest's AutoPreamp
};
int Import(const ImportRequest& request);

}  // namespace eqctl
