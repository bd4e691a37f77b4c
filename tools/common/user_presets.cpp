#include "user_presets.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "file_replacement.h"
#include "presets.h"
#include "quoted_input.h"
#include "rate_sets.h"
#include "system.h"
#include "text_lines.h"

namespace eq_tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".eq";
// A settings file is a few hundred bytes; anything much bigger is not one.
constexpr std::size_t kLargestFileBytes = 65536;

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool SameName(std::string_view a, std::string_view b) {
  return Lowercase(std::string(a)) == Lowercase(std::string(b));
}

// Why the file at `path` cannot be applied, or "" with `settings` filled.
std::string ReadPresetFile(const fs::path& path, FileSettings* settings) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return "not a regular file";
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot be read";
  std::string text(kLargestFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return "cannot be read";
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kLargestFileBytes) {
    return "larger than " + std::to_string(kLargestFileBytes) + " bytes";
  }
  FileError fault;
  if (!ParseSettingsFile(text, settings, &fault)) {
    return "line " + std::to_string(fault.Line) + ": " + fault.Message;
  }
  return "";
}

std::vector<const UserPreset*> Matching(const UserPresets& presets, std::string_view name) {
  std::vector<const UserPreset*> found;
  for (const UserPreset& preset : presets.Presets) {
    if (SameName(preset.Name, name)) found.push_back(&preset);
  }
  return found;
}

// For two files whose names differ only in case, which a person made.
std::string Ambiguity(const std::vector<const UserPreset*>& found) {
  std::string files;
  for (const UserPreset* preset : found) files += (files.empty() ? "" : ", ") + preset->Path;
  return std::to_string(found.size()) + " user presets have that name in different cases (" +
         files + "): rename all but one";
}

PresetOutcome Refused(std::string message) {
  return {PresetOutcome::kRefused, std::move(message)};
}

PresetOutcome Failed(std::string message) {
  return {PresetOutcome::kFailed, std::move(message)};
}

}  // namespace

std::string PresetNameProblem(std::string_view name) {
  const std::string quoted = QuotedInput(name);
  if (name.empty()) return "a preset's name cannot be empty";
  if (const auto slash = name.find_first_of("/\\"); slash != std::string_view::npos) {
    return quoted + " holds '" + name[slash] + "', which would name another folder";
  }
  if (ShownText(name) != name) {
    return quoted + " holds a control character or bytes that are not UTF-8";
  }
  if (name.front() == '.') return quoted + " begins with a dot, as hidden files and '..' do";
  if (CharacterCount(name) > kLongestPresetName) {
    return quoted + " is longer than " + std::to_string(kLongestPresetName) + " characters";
  }
  if (std::string problem = SystemFileNameProblem(name); !problem.empty()) {
    return quoted + " " + problem;
  }
  return "";
}

UserPresets ReadUserPresets() {
  UserPresets presets;
  if (std::string problem = UserPresetFolder(false, &presets.Folder); !problem.empty()) {
    presets.Problem = problem;
    return presets;
  }
  std::error_code error;
  fs::directory_iterator entries(PathOf(presets.Folder), error);
  if (error == std::errc::no_such_file_or_directory) return presets;
  // Stepped with an error code: the folder can go wrong half-way through.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const std::string fileName = NameOfPath(entry.path().filename());
    if (fileName.front() == '.' || fileName.size() <= kExtension.size() ||
        ExtensionOf(fileName) != kExtension.substr(1)) {
      continue;
    }
    UserPreset preset;
    preset.Name = fileName.substr(0, fileName.size() - kExtension.size());
    preset.Path = NameOfPath(entry.path());
    if (std::string problem = PresetNameProblem(preset.Name); !problem.empty()) {
      preset.Problem = "its name cannot be a preset's: " + problem;
    } else if (FindPreset(preset.Name) != nullptr) {
      preset.Problem = "a built-in preset has this name, which it always means: rename the file";
    } else {
      preset.Problem = ReadPresetFile(entry.path(), &preset.Settings);
    }
    presets.Presets.push_back(std::move(preset));
  }
  if (error) {
    presets.Problem = presets.Folder + ": " + error.message();
    presets.Presets.clear();
    return presets;
  }
  std::sort(presets.Presets.begin(), presets.Presets.end(),
            [](const UserPreset& a, const UserPreset& b) {
              const std::string left = Lowercase(a.Name), right = Lowercase(b.Name);
              return left != right ? left < right : a.Name < b.Name;
            });
  return presets;
}

PresetOutcome FindPresetSettings(std::string_view name, FileSettings* levels) {
  if (const Preset* preset = FindPreset(name); preset != nullptr) {
    levels->Enabled = true;
    levels->PreampDb = preset->PreampDb;
    std::copy(std::begin(preset->BandDb), std::end(preset->BandDb), levels->BandDb);
    return {};
  }
  if (std::string problem = PresetNameProblem(name); !problem.empty()) {
    return Refused("no such preset: " + problem);
  }
  const UserPresets presets = ReadUserPresets();
  if (!presets.Problem.empty()) {
    return Failed("no built-in preset has that name, and the user presets cannot be read: " +
                  presets.Problem);
  }
  const std::vector<const UserPreset*> found = Matching(presets, name);
  if (found.empty()) {
    PresetOutcome unknown = Refused("no such preset");
    unknown.Unknown = true;
    return unknown;
  }
  if (found.size() > 1) return Refused(Ambiguity(found));
  if (!found.front()->Problem.empty()) {
    return Refused("its file " + found.front()->Path +
                   " cannot be applied: " + found.front()->Problem);
  }
  *levels = found.front()->Settings;
  return {};
}

std::string SaveNameProblem(std::string_view name) {
  if (std::string problem = PresetNameProblem(name); !problem.empty()) return problem;
  if (FindPreset(name) != nullptr) {
    return "a built-in preset has that name; save yours under another";
  }
  return "";
}

PresetOutcome SaveUserPreset(std::string_view name, const EQ_Settings& settings) {
  if (std::string problem = SaveNameProblem(name); !problem.empty()) return Refused(problem);
  std::string folder;
  if (std::string problem = UserPresetFolder(true, &folder); !problem.empty()) {
    return Failed("no folder for user presets: " + problem);
  }
  const UserPresets presets = ReadUserPresets();
  if (!presets.Problem.empty()) return Failed(presets.Problem);
  const std::vector<const UserPreset*> found = Matching(presets, name);
  if (found.size() > 1) return Refused(Ambiguity(found));
  const std::string path = found.empty()
                               ? NameOfPath(PathOf(folder) / PathOf(std::string(name) + ".eq"))
                               : found.front()->Path;
  // Only a file is replaced, also through a link (a preset kept elsewhere):
  // a FIFO would hold the save until someone read it, a device would take
  // the bytes and keep nothing, and a link to nothing would make a file
  // wherever it points.
  std::error_code error;
  if (fs::symlink_status(PathOf(path), error).type() != fs::file_type::not_found) {
    const fs::file_type type = fs::status(PathOf(path), error).type();
    if (type == fs::file_type::not_found) {
      return Failed(path + ": a link to nothing; delete the preset or save under another name");
    }
    if (type != fs::file_type::regular) {
      return Failed(path + ": not a regular file; delete the preset or save under another name");
    }
  }
  if (std::string problem = ReplaceFile(path, FormatSettingsFile(settings, kDefaultRateIndex));
      !problem.empty()) {
    return Failed(path + ": " + problem);
  }
  return {PresetOutcome::kDone, path};
}

PresetOutcome DeleteUserPreset(std::string_view name) {
  if (std::string problem = PresetNameProblem(name); !problem.empty()) return Refused(problem);
  if (FindPreset(name) != nullptr) {
    return Refused("a built-in preset; only your own can be deleted");
  }
  const UserPresets presets = ReadUserPresets();
  if (!presets.Problem.empty()) return Failed(presets.Problem);
  const std::vector<const UserPreset*> found = Matching(presets, name);
  if (found.empty()) {
    PresetOutcome unknown = Refused("no user preset has that name");
    unknown.Unknown = true;
    return unknown;
  }
  if (found.size() > 1) return Refused(Ambiguity(found));
  std::error_code error;
  if (!fs::remove(PathOf(found.front()->Path), error) || error) {
    return Failed(found.front()->Path +
                  ": cannot delete: " + (error ? error.message() : std::string("it is gone")));
  }
  return {PresetOutcome::kDone, found.front()->Path};
}

}  // namespace eq_tools
