#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "command_line.h"
#include "curve_fit.h"
#include "equalizer.h"
#include "file_replacement.h"
#include "headroom.h"
#include "levels.h"
#include "presets.h"
#include "quoted_input.h"
#include "rate_sets.h"
#include "response.h"
#include "settings_file.h"
#include "settings_table.h"
#include "settings_writer.h"
#include "store_diagnosis.h"
#include "stored_settings.h"
#include "svg_plot.h"
#include "system.h"
#include "target_curve.h"
#include "text_lines.h"
#include "user_presets.h"

namespace eqctl {
namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitOk;
using eq_tools::kExitRefused;
using eq_tools::Report;
using eq_tools::StoredValue;
using settings_writer::StorePart;

// Settings files and raw values are small; anything bigger is a wrong file.
constexpr std::size_t kMaxInputBytes = 65536;
// Measurement exports run to tens of thousands of lines.
constexpr std::size_t kMaxCurveBytes = 8 << 20;
// A fit that misses somewhere by more than this is not what the file asked
// for. A common treble-shelf cut is missed by 5 to 8 dB at the 20 kHz end,
// where no band of a 44100 Hz stream reaches: that is the equalizer's limit,
// not a wrong file.
constexpr double kLargestFitErrorDb = 10;

// The record a change starts from: what the engine makes of the stored
// value (all zero words when there is none). False, after a message, when
// the value cannot be read at all.
bool StartingRecord(EQ_Settings* settings) {
  const StoredValue value = eq_tools::ReadStoredValue();
  if (value.State == StoredValue::kUnreadable) {
    Report(kProgram, eq_tools::DescribeProblem(value));
    return false;
  }
  if (const std::string note = eq_tools::DescribeStart(value); !note.empty()) {
    Report(kProgram, "note", note);
  }
  *settings = eq_tools::EngineView(value);
  return true;
}

// The record that save and plot work from: what the engine makes of the
// stored value, with a note when it is malformed. False, after a message,
// when there is no value to `action`.
bool RecordToShow(const std::string& action, EQ_Settings* settings) {
  const StoredValue value = eq_tools::ReadStoredValue();
  if (value.State == StoredValue::kMissing || value.State == StoredValue::kUnreadable) {
    Report(kProgram, eq_tools::DescribeProblem(value) + "; nothing to " + action);
    return false;
  }
  if (value.State != StoredValue::kWhole) {
    Report(kProgram, "note", eq_tools::DescribeProblem(value) + "; using that");
  }
  *settings = eq_tools::EngineView(value);
  return true;
}

// Takes the store's change lock for a change, which holds it from reading the
// record it starts from until after the signal; false after a message. Two
// changes made at the same time then compose instead of one losing the other.
bool LockForChange(settings_writer::ChangeLock& lock) {
  if (const std::string problem = eq_tools::LockForChange(lock); !problem.empty()) {
    Report(kProgram, problem);
    return false;
  }
  return true;
}

int Commit(const EQ_Settings& settings) {
  if (const std::string problem = eq_tools::StoreAndSignal(settings); !problem.empty()) {
    Report(kProgram, problem);
    return kExitFailure;
  }
  return kExitOk;
}

// One change of the stored record: under the change lock, `edit` applied to
// the record it starts from, then stored and signalled.
template <class Edit>
int ChangeStoredSettings(Edit edit) {
  settings_writer::ChangeLock lock;
  EQ_Settings settings;
  if (!LockForChange(lock) || !StartingRecord(&settings)) return kExitFailure;
  edit(settings);
  return Commit(settings);
}

// Reads a whole file, or standard input for "-"; false after a message.
bool ReadInput(const std::string& path, std::string* contents,
               std::size_t maxBytes = kMaxInputBytes) {
  std::ifstream file;
  if (path != "-") {
    file.open(eq_tools::PathOf(path), std::ios::binary);
    if (!file) {
      Report(kProgram, path, std::string("cannot read: ") + std::strerror(errno));
      return false;
    }
  }
  std::istream& in = path == "-" ? std::cin : file;
  contents->clear();
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    contents->append(chunk, static_cast<std::size_t>(in.gcount()));
    if (contents->size() > maxBytes) {
      Report(kProgram, path, "larger than " + std::to_string(maxBytes) + " bytes");
      return false;
    }
  }
  if (in.bad()) {
    Report(kProgram, path, "cannot read");
    return false;
  }
  return true;
}

// Whole or not at all: a full disk leaves the old file as it was.
bool WriteOutput(const std::string& path, const std::string& contents) {
  if (const std::string problem = eq_tools::ReplaceFile(path, contents); !problem.empty()) {
    Report(kProgram, path, problem);
    return false;
  }
  return true;
}

// Splits "N=DB" and checks both halves.
bool ParseBandSetting(const std::string& text, std::int32_t* band, std::int32_t* level,
                      std::string* why) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) {
    *why = "expected N=DB, a band 0 to 9 and a level from -16 to +16";
    return false;
  }
  return eq_tools::ParseBand(std::string_view(text).substr(0, equals), band, why) &&
         eq_tools::ParseLevel(std::string_view(text).substr(equals + 1), level, why);
}

bool ParseAllBands(const std::string& text, std::int32_t (&levels)[EQ_BAND_COUNT],
                   std::string* why) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  if (!text.empty() && text.back() == ',') items.emplace_back();
  if (items.size() != EQ_BAND_COUNT) {
    *why = std::to_string(items.size()) +
           " levels given; it takes ten, band 0 first, separated by commas";
    return false;
  }
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    std::string itemWhy;
    if (!eq_tools::ParseLevel(items[static_cast<std::size_t>(band)], &levels[band], &itemWhy)) {
      *why = "band " + std::to_string(band) + ": " + itemWhy;
      return false;
    }
  }
  return true;
}

// The plot is SVG: under another name (x.png) a viewer would take it for
// something else and fail to show it.
bool HasSvgName(const std::string& path) {
  return eq_tools::ExtensionOf(path) == "svg";
}

std::string FixedPoint(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int StatusOf(const eq_tools::PresetOutcome& outcome) {
  switch (outcome.State) {
    case eq_tools::PresetOutcome::kDone:
      return kExitOk;
    case eq_tools::PresetOutcome::kRefused:
      return kExitRefused;
    case eq_tools::PresetOutcome::kFailed:
      break;
  }
  return kExitFailure;
}

// Says what --auto-preamp chose: on standard output when it keeps the
// response at or below the input's level, else as a note that it cannot.
void ReportAutoPreamp(const eq_response::PreampChoice& choice, std::int32_t rateIndex) {
  const std::string set = "with the " + std::to_string(eq_tools::kRateSets[rateIndex].RateHz) +
                          " Hz set (rate index " + std::to_string(rateIndex) + ")";
  const std::string peak = FixedPoint(choice.Peak.GainDb, "%+.2f") + " dB at " +
                           FixedPoint(choice.Peak.Hz, "%.0f") + " Hz";
  if (choice.Fits) {
    std::cout << "--auto-preamp: preamp " << eq_tools::FormatLevel(choice.PreampDb)
              << " dB, the largest that keeps the response " << set
              << " at or below the input's level (its peak: " << peak << ")\n";
    return;
  }
  Report(kProgram, "note",
         "--auto-preamp: preamp -16 dB, the lowest, and still the response " + set + " rises to " +
             peak +
             " over the input's level, so loud input can clip there: lower "
             "the bands that peak there");
}

// "+1,-2,0,...": the levels as --bands takes them.
std::string BandList(const std::int32_t (&bandDb)[EQ_BAND_COUNT]) {
  std::string bands;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    bands += (band ? "," : "") + eq_tools::FormatLevel(bandDb[band]);
  }
  return bands;
}

// The fit as a person reads it: the levels chosen, the same as an eqctl set
// line, and how far the result is from the target.
void PrintFit(const std::string& path, const eq_tools::TargetCurve& curve,
              const eq_response::LevelFit& fit, std::int32_t rateIndex) {
  const eq_tools::RateSet& set = eq_tools::kRateSets[rateIndex];
  std::cout << eq_tools::ShownText(path) << " (" << eq_tools::DescribeCurve(curve)
            << "), fitted with the " << set.RateHz << " Hz set (rate index " << rateIndex << ") on "
            << fit.GridHz.size() << " points from " << FixedPoint(fit.GridHz.front(), "%.0f")
            << " to " << FixedPoint(fit.GridHz.back(), "%.0f") << " Hz:\n";
  std::cout << "  preamp      " << std::setw(3) << eq_tools::FormatLevel(fit.PreampDb) << " dB\n";
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    std::cout << "  band " << band << std::setw(7) << set.CentresHz[band] << " Hz " << std::setw(3)
              << eq_tools::FormatLevel(fit.BandDb[band]) << " dB\n";
  }
  std::cout << "  as a command: eqctl set --on --preamp " << eq_tools::FormatLevel(fit.PreampDb)
            << " --bands " << BandList(fit.BandDb) << "\n";
  std::cout << "error against the target: RMS " << FixedPoint(fit.RmsErrorDb, "%.2f")
            << " dB, largest " << FixedPoint(fit.MaxErrorDb, "%.2f") << " dB at "
            << FixedPoint(fit.MaxErrorHz, "%.0f") << " Hz\n";
}

}  // namespace

int Show(std::int32_t rateIndex, bool raw) {
  const StoredValue value = eq_tools::ReadStoredValue();
  const bool readable = value.State == StoredValue::kWhole || value.State == StoredValue::kShort;
  if (raw && readable) {
    std::cout << HexBytes(value.Bytes) << '\n';
    return kExitOk;
  }
  if (value.State != StoredValue::kWhole) {
    Report(kProgram, eq_tools::DescribeProblem(value) +
                         (readable ? " (eqctl show --raw prints its bytes)" : ""));
    return kExitFailure;
  }
  std::cout << SettingsTable(eq_tools::EngineView(value), rateIndex);
  return kExitOk;
}

int Set(const SetRequest& request) {
  // Everything is checked before the store is read or written.
  std::int32_t preamp = 0;
  std::int32_t allBands[EQ_BAND_COUNT] = {};
  std::vector<std::pair<std::int32_t, std::int32_t>> bandLevels;
  std::string why;
  if (request.Preamp && !eq_tools::ParseLevel(*request.Preamp, &preamp, &why)) {
    Report(kProgram, "--preamp " + *request.Preamp, why);
    return kExitRefused;
  }
  if (request.AllBands && !ParseAllBands(*request.AllBands, allBands, &why)) {
    Report(kProgram, "--bands " + *request.AllBands, why);
    return kExitRefused;
  }
  for (const std::string& text : request.Bands) {
    std::int32_t band = 0, level = 0;
    if (!ParseBandSetting(text, &band, &level, &why)) {
      Report(kProgram, "--band " + text, why);
      return kExitRefused;
    }
    bandLevels.emplace_back(band, level);
  }
  if (!request.Enabled && !request.Preamp && !request.AllBands && request.Bands.empty() &&
      !request.AutoPreamp) {
    Report(kProgram, "set",
           "nothing to change; give --on, --off, --preamp, --band, --bands or --auto-preamp");
    return kExitRefused;
  }

  eq_response::PreampChoice choice;
  const int status = ChangeStoredSettings([&](EQ_Settings& settings) {
    if (request.Enabled) settings.Enabled = *request.Enabled ? 1 : 0;
    if (request.Preamp) settings.PreampDb = preamp;
    if (request.AllBands) std::memcpy(settings.BandDb, allBands, sizeof allBands);
    for (const auto& [band, level] : bandLevels) settings.BandDb[band] = level;
    // For the bands as they now are, under the lock with the rest.
    if (request.AutoPreamp) {
      choice = eq_response::ChooseAutoPreamp(settings, request.RateIndex);
      settings.PreampDb = choice.PreampDb;
    }
  });
  if (status == kExitOk && request.AutoPreamp) ReportAutoPreamp(choice, request.RateIndex);
  return status;
}

int ListPresets() {
  const eq_tools::UserPresets user = eq_tools::ReadUserPresets();
  // Names in a column as wide as the widest, counted in characters.
  const auto width = [](const std::string& name) {
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::size_t column = 13;
  for (const eq_tools::UserPreset& preset : user.Presets) {
    column = std::max(column, width(eq_tools::ShownText(preset.Name)));
  }
  const auto line = [&](const std::string& name, const char* kind, std::int32_t preamp,
                        const std::int32_t(&bands)[EQ_BAND_COUNT], const std::string& about) {
    std::cout << name << std::string(column + 1 - width(name), ' ') << kind << "preamp "
              << std::setw(3) << eq_tools::FormatLevel(preamp) << ", bands";
    for (const std::int32_t level : bands)
      std::cout << ' ' << std::setw(3) << eq_tools::FormatLevel(level);
    std::cout << "  " << about << '\n';
  };
  for (const eq_tools::Preset& preset : eq_tools::Presets()) {
    line(preset.Name, "built-in  ", preset.PreampDb, preset.BandDb, preset.Description);
  }
  for (const eq_tools::UserPreset& preset : user.Presets) {
    const std::string name = eq_tools::ShownText(preset.Name);
    if (!preset.Problem.empty()) {
      std::cout << name << std::string(column + 1 - width(name), ' ')
                << "user      cannot be applied: " << eq_tools::ShownText(preset.Problem) << '\n';
      continue;
    }
    line(name, "user      ", preset.Settings.PreampDb, preset.Settings.BandDb,
         preset.Settings.Enabled ? "your own" : "your own, switched off");
  }
  if (!user.Problem.empty()) {
    Report(kProgram, "note", "the user presets cannot be read: " + user.Problem);
  } else {
    std::cout << "user presets (eqctl preset --save NAME) are kept in "
              << eq_tools::ShownText(user.Folder) << '\n';
  }
  std::cout.flush();
  return kExitOk;
}

int ApplyPreset(const std::string& name) {
  eq_tools::FileSettings levels;
  const eq_tools::PresetOutcome found = eq_tools::FindPresetSettings(name, &levels);
  if (found.State != eq_tools::PresetOutcome::kDone) {
    std::string message = found.Message;
    if (found.Unknown) {
      const std::string suggestion = eq_tools::PresetSuggestion(name);
      message += "; " + (suggestion.empty() ? "" : suggestion + " ") + "eqctl presets lists them";
    }
    Report(kProgram, "preset " + name, message);
    return StatusOf(found);
  }
  return ChangeStoredSettings([&](EQ_Settings& settings) {
    eq_tools::SetLevels(&settings, levels.Enabled, levels.PreampDb, levels.BandDb);
  });
}

int SavePreset(const std::string& name) {
  // Refused names first, so that a refusal needs no store.
  if (std::string problem = eq_tools::SaveNameProblem(name); !problem.empty()) {
    Report(kProgram, "preset --save " + name, problem);
    return kExitRefused;
  }
  EQ_Settings settings;
  if (!RecordToShow("save", &settings)) return kExitFailure;
  const eq_tools::PresetOutcome saved = eq_tools::SaveUserPreset(name, settings);
  if (saved.State != eq_tools::PresetOutcome::kDone) {
    Report(kProgram, "preset --save " + name, saved.Message);
    return StatusOf(saved);
  }
  std::cout << "saved as the preset " << eq_tools::ShownText(name) << ": "
            << eq_tools::ShownText(saved.Message) << '\n';
  return kExitOk;
}

int DeletePreset(const std::string& name) {
  const eq_tools::PresetOutcome deleted = eq_tools::DeleteUserPreset(name);
  if (deleted.State != eq_tools::PresetOutcome::kDone) {
    Report(kProgram, "preset --delete " + name,
           deleted.Message + (deleted.Unknown ? "; eqctl presets lists them" : ""));
    return StatusOf(deleted);
  }
  std::cout << "deleted the preset " << eq_tools::ShownText(name) << ": "
            << eq_tools::ShownText(deleted.Message) << '\n';
  return kExitOk;
}

int Save(const std::string& path, std::int32_t rateIndex) {
  EQ_Settings settings;
  if (!RecordToShow("save", &settings)) return kExitFailure;
  return WriteOutput(path, eq_tools::FormatSettingsFile(settings, rateIndex)) ? kExitOk
                                                                              : kExitFailure;
}

int Load(const std::string& path) {
  std::string text;
  if (!ReadInput(path, &text)) return kExitFailure;
  eq_tools::FileSettings loaded;
  eq_tools::FileError error;
  if (!eq_tools::ParseSettingsFile(text, &loaded, &error)) {
    Report(kProgram, path + ":" + std::to_string(error.Line), error.Message);
    return kExitRefused;
  }
  return ChangeStoredSettings([&](EQ_Settings& settings) {
    eq_tools::SetLevels(&settings, loaded.Enabled, loaded.PreampDb, loaded.BandDb);
  });
}

int Signal() {
  if (const int error = settings_writer::RaiseChangeSignal(); error != 0) {
    Report(kProgram, "cannot raise the change signal: " +
                         eq_tools::DescribeStoreFailure(StorePart::kChangeSignal, error));
    return kExitFailure;
  }
  return kExitOk;
}

int Delete() {
  // Locked too: between another change's read and its write, the deletion
  // would be undone.
  settings_writer::ChangeLock lock;
  if (!LockForChange(lock)) return kExitFailure;
  const int error = settings_writer::DeleteSettingsValue();
  if (error == ENOENT) {
    Report(kProgram, "note", "no settings value is stored; nothing deleted");
    return kExitOk;
  }
  if (error != 0) {
    Report(kProgram, "cannot delete the settings value: " +
                         eq_tools::DescribeStoreFailure(StorePart::kValue, error));
    return kExitFailure;
  }
  return kExitOk;
}

int WriteRaw(const std::string& path) {
  std::string bytes;
  if (!ReadInput(path, &bytes)) return kExitFailure;
  settings_writer::ChangeLock lock;
  if (!LockForChange(lock)) return kExitFailure;
  const std::string problem =
      eq_tools::StoreBytesAndSignal(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!problem.empty()) {
    Report(kProgram, problem);
    return kExitFailure;
  }
  return kExitOk;
}

int Plot(const std::string& path, std::int32_t rateIndex, double rateHz) {
  if (!HasSvgName(path)) {
    Report(kProgram, "plot -o " + path,
           "plot writes SVG only; give a file name that ends in .svg (rsvg-convert makes a PNG "
           "of it)");
    return kExitRefused;
  }
  EQ_Settings settings;
  if (!RecordToShow("plot", &settings)) return kExitFailure;
  const std::string svg =
      rateHz > 0 ? ResponsePlotSvgAtRate(settings, rateHz) : ResponsePlotSvg(settings, rateIndex);
  return WriteOutput(path, svg) ? kExitOk : kExitFailure;
}

int Import(const ImportRequest& request) {
  if (request.PlotPath && !HasSvgName(*request.PlotPath)) {
    Report(kProgram, "--plot " + *request.PlotPath,
           "the plot is SVG; give a file name that ends in .svg");
    return kExitRefused;
  }
  std::string text;
  if (!ReadInput(request.Path, &text, kMaxCurveBytes)) return kExitFailure;
  eq_tools::TargetCurve curve;
  eq_tools::CurveError error;
  if (!eq_tools::ParseTargetCurve(text, {request.Column}, &curve, &error)) {
    Report(kProgram,
           error.Line == 0 ? "--column " + request.Column
                           : request.Path + ":" + std::to_string(error.Line),
           error.Expected);
    return kExitRefused;
  }
  for (const eq_tools::CurveNote& note : curve.Notes) {
    Report(kProgram, "note", request.Path + ":" + std::to_string(note.Line) + ": " + note.Text);
  }

  const double medianDb =
      eq_response::TargetMedianDb([&](double hz) { return curve.GainDb(hz); }, request.RateIndex);
  if (!request.Normalize && std::fabs(medianDb) > eq_response::kMeasurementMedianDb) {
    Report(kProgram, request.Path,
           "looks like a measurement (levels around " + FixedPoint(medianDb, "%+.0f") +
               " dB), not a correction: export the correction or pass --normalize");
    return kExitRefused;
  }
  const double shiftDb = request.Normalize ? -medianDb : 0;
  if (request.Normalize) {
    Report(kProgram, "note",
           request.Path + ": --normalize: the target moved by " + FixedPoint(shiftDb, "%+.1f") +
               " dB, to a median of 0 dB");
  }
  const eq_response::LevelFit fit = eq_response::FitLevels(
      [&](double hz) { return curve.GainDb(hz) + shiftDb; }, request.RateIndex);
  PrintFit(request.Path, curve, fit, request.RateIndex);
  if (!request.Force && !(fit.MaxErrorDb <= kLargestFitErrorDb)) {
    Report(kProgram, request.Path,
           "the fit misses the target by up to " + FixedPoint(fit.MaxErrorDb, "%.1f") + " dB (at " +
               FixedPoint(fit.MaxErrorHz, "%.0f") +
               " Hz), more than 10 dB: nothing stored or drawn (--force takes it anyway; with "
               "--dry-run only the --plot is written)");
    return kExitRefused;
  }

  EQ_Settings chosen{};
  eq_tools::SetLevels(&chosen, true, fit.PreampDb, fit.BandDb);
  if (request.AutoPreamp) {
    // The fit's shape stays; only its level moves, by the preamps' difference.
    const eq_response::PreampChoice choice =
        eq_response::ChooseAutoPreamp(chosen, request.RateIndex);
    ReportAutoPreamp(choice, request.RateIndex);
    const double levelShiftDb =
        eq_response::LevelGainDb(choice.PreampDb) - eq_response::LevelGainDb(fit.PreampDb);
    std::cout << "  preamp " << eq_tools::FormatLevel(choice.PreampDb)
              << " dB rather than the fit's " << eq_tools::FormatLevel(fit.PreampDb)
              << " dB: the result lies " << FixedPoint(std::fabs(levelShiftDb), "%.2f") << " dB "
              << (levelShiftDb < 0 ? "below" : "above") << " the target\n"
              << "  as a command: eqctl set --on --preamp "
              << eq_tools::FormatLevel(choice.PreampDb) << " --bands " << BandList(fit.BandDb)
              << "\n";
    chosen.PreampDb = choice.PreampDb;
  }
  // The plot first: when it cannot be written, nothing has changed yet.
  if (request.PlotPath) {
    const TargetOverlay target{"target: " + eq_tools::ShownText(request.Path), fit.GridHz,
                               fit.TargetDb};
    if (!WriteOutput(*request.PlotPath, ResponsePlotSvg(chosen, request.RateIndex, &target))) {
      return kExitFailure;
    }
  }
  if (request.DryRun) {
    std::cout << "--dry-run: nothing stored\n";
    return kExitOk;
  }
  const int status = ChangeStoredSettings([&](EQ_Settings& settings) {
    eq_tools::SetLevels(&settings, true, chosen.PreampDb, fit.BandDb);
  });
  if (status == kExitOk) std::cout << "stored, and the change signal raised\n";
  return status;
}

}  // namespace eqctl
