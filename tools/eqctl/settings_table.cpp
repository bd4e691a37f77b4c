#include "settings_table.h"

#include <cstdio>

#include "levels.h"
#include "rate_sets.h"

namespace eqctl {
namespace {

using eq_tools::kMaxLevelDb;
using eq_tools::kMinLevelDb;

// Where the bars start: after a 17-character label, the level and " dB  ".
constexpr std::size_t kBarColumn = 17 + 4 + 5;
constexpr std::size_t kCellsPerSide = kMaxLevelDb;

// One cell per dB on each side of a centre mark, between two end marks.
std::string Bar(std::int32_t storedDb) {
  const std::int32_t level = eq_tools::LimitLevel(storedDb);
  std::string bar = "|";
  for (std::int32_t db = kMinLevelDb; db <= kMaxLevelDb; ++db) {
    if (db == 0) {
      bar += '|';
    } else if ((db < 0 && level <= db) || (db > 0 && level >= db)) {
      bar += '#';
    } else {
      bar += ' ';
    }
  }
  return bar + "|";
}

std::string Row(const std::string& label, std::int32_t storedDb) {
  char level[16];
  std::snprintf(level, sizeof level, "%4s", eq_tools::FormatLevel(storedDb).c_str());
  std::string row = label + level + " dB  " + Bar(storedDb);
  if (eq_tools::LimitLevel(storedDb) != storedDb) {
    row += "  (used as " + eq_tools::FormatLevel(eq_tools::LimitLevel(storedDb)) + ")";
  }
  return row + "\n";
}

// The ends and the centre of the bars, labelled above them.
std::string ScaleLine() {
  std::string line(kBarColumn + 2 * kCellsPerSide + 4, ' ');
  line.replace(kBarColumn - 1, 3, "-16");
  line.replace(kBarColumn + kCellsPerSide + 1, 1, "0");
  line.replace(kBarColumn + 2 * kCellsPerSide + 1, 3, "+16");
  return line + "\n";
}

}  // namespace

std::string SettingsTable(const EQ_Settings& settings, std::int32_t rateIndex) {
  const eq_tools::RateSet& set = eq_tools::kRateSets[rateIndex];
  std::string text = "equalizer " + std::string(settings.Enabled != 0 ? "on" : "off") +
                     "; band centres of the " + std::to_string(set.RateHz) +
                     " Hz set (rate index " + std::to_string(rateIndex) + ")\n\n";
  text += ScaleLine();
  text += Row("preamp           ", settings.PreampDb);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    char label[32];
    std::snprintf(label, sizeof label, "band %d %6d Hz ", band,
                  static_cast<int>(set.CentresHz[band]));
    text += Row(label, settings.BandDb[band]);
  }
  return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += ' ';
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace eqctl
