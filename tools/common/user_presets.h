// The presets a person keeps under names of their own: settings files in the
// `eqctl save` format, NAME.eq each, in the user's preset folder
// (UserPresetFolder). Names are compared without regard to case (A to Z), as
// the built-in presets' are, and none may be a built-in's, so a user preset
// never hides one. A file there that cannot be applied is listed with what
// is wrong with it, and never applied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "equalizer.h"
#include "settings_file.h"

namespace eq_tools {

inline constexpr std::size_t kLongestPresetName = 64;  // characters

// Why `name` cannot name a user preset, or "": empty, longer than 64
// characters, holding '/' or '\', a control character or bytes that are not
// UTF-8, beginning with a dot ("." and ".." among them), or refused by the
// system's file names (SystemFileNameProblem). So a name never leads out of
// the folder, and means the same file on every system.
std::string PresetNameProblem(std::string_view name);

// Why `name` cannot be saved as a user preset, or "": PresetNameProblem, or
// a built-in preset's name.
std::string SaveNameProblem(std::string_view name);

struct UserPreset {
  std::string Name;     // as its file's name spells it, without ".eq"
  std::string Path;     // the file, as the tools hold file names
  std::string Problem;  // why it cannot be applied ("line 3: ..."); "" when it can
  FileSettings Settings;
};

struct UserPresets {
  std::string Folder;               // "" when the user has none
  std::string Problem;              // why the folder cannot be found or read; "" when it can
  std::vector<UserPreset> Presets;  // by name without regard to case
};

// The files NAME.eq in the folder (none when it is not there yet); others,
// and those whose names begin with a dot (the replacements' temporary
// files), are not presets.
UserPresets ReadUserPresets();

// What an operation on presets came to.
struct PresetOutcome {
  enum Kind { kDone, kRefused, kFailed };  // refused: the name; failed: a file or folder
  Kind State = kDone;
  std::string Message;   // why, unless done; done, the user preset's file
  bool Unknown = false;  // refused because no preset has that name
};

// The settings that `name` stands for, into `levels`: a built-in preset's,
// switched on, else a user preset's, as its file gives them.
PresetOutcome FindPresetSettings(std::string_view name, FileSettings* levels);

// Stores the levels and on/off of `settings` as the user preset `name`, the
// file replaced whole or not at all; a preset of that name in another case
// is replaced under its own spelling. Refused for a name that cannot be a
// user preset's or is a built-in's, before anything is made.
PresetOutcome SaveUserPreset(std::string_view name, const EQ_Settings& settings);

// Removes the user preset `name` (also one that cannot be applied).
PresetOutcome DeleteUserPreset(std::string_view name);

}  // namespace eq_tools
