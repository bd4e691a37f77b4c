#include "settings_file.h"

#include "levels.h"
#include "quoted_input.h"
#include "rate_sets.h"
#include "text_lines.h"

namespace eq_tools {
namespace {

constexpr int kKeyCount = 2 + EQ_BAND_COUNT;  // equalizer, preamp, band0..band9

std::string KeyName(int key) {
  if (key == 0) return "equalizer";
  if (key == 1) return "preamp";
  return "band" + std::to_string(key - 2);
}

int FindKey(std::string_view name) {
  for (int key = 0; key < kKeyCount; ++key) {
    if (name == KeyName(key)) return key;
  }
  return -1;
}

}  // namespace

std::string FormatSettingsFile(const EQ_Settings& settings, std::int32_t rateIndex) {
  const RateSet& set = kRateSets[rateIndex];
  std::string text =
      "# Equalizer settings (eqctl save). Levels are whole decibels from -16 to +16.\n"
      "equalizer = " +
      std::string(settings.Enabled != 0 ? "on" : "off") +
      "\npreamp = " + FormatLevel(LimitLevel(settings.PreampDb)) + "\n";
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    text += "band" + std::to_string(band) + " = " + FormatLevel(LimitLevel(settings.BandDb[band])) +
            "  # " + std::to_string(set.CentresHz[band]) + " Hz at " + std::to_string(set.RateHz) +
            " Hz\n";
  }
  return text;
}

bool ParseSettingsFile(std::string_view text, FileSettings* settings, FileError* error) {
  int seenOnLine[kKeyCount] = {};
  FileSettings parsed;
  const auto fail = [&](int at, std::string message) {
    *error = {at, std::move(message)};
    return false;
  };
  int lineCount = 0;
  for (const auto& [line, content] : ContentLines(text, &lineCount)) {
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) {
      return fail(line, "expected 'key = value', found " + QuotedInput(content));
    }
    const std::string_view name = Trim(content.substr(0, equals));
    const std::string_view value = Trim(content.substr(equals + 1));
    const int key = FindKey(name);
    if (key < 0) {
      return fail(line, "unknown key " + QuotedInput(name) +
                            "; the keys are equalizer, preamp and band0 to band9");
    }
    if (seenOnLine[key] != 0) {
      return fail(line, KeyName(key) + " is given twice (first on line " +
                            std::to_string(seenOnLine[key]) + ")");
    }
    seenOnLine[key] = line;
    if (key == 0) {
      if (value != "on" && value != "off") {
        return fail(line, "equalizer: " + QuotedInput(value) + " is neither on nor off");
      }
      parsed.Enabled = value == "on";
      continue;
    }
    std::string why;
    std::int32_t& level = key == 1 ? parsed.PreampDb : parsed.BandDb[key - 2];
    if (!ParseLevel(value, &level, &why)) return fail(line, KeyName(key) + ": " + why);
  }
  for (int key = 0; key < kKeyCount; ++key) {
    if (seenOnLine[key] == 0) {
      return fail(lineCount + 1, KeyName(key) +
                                     " is missing; a settings file gives equalizer, preamp and "
                                     "band0 to band9");
    }
  }
  *settings = parsed;
  return true;
}

}  // namespace eq_tools
