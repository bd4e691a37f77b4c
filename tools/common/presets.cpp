#include "presets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "text_lines.h"

namespace eq_tools {
namespace {

// Shaped for the centres of the 44100 and 48000 Hz sets (60, 170, 310, 600,
// 1000, 3000, 6000, 12000, 14000 and 16000 Hz). The top three bands are close
// together and overlap, so they get less than a wide shelf would. Each
// preamp brings the loudest frequency back to about the input's level (the
// output stage halves, so +6 dB with flat bands is the input unchanged);
// a test checks that no preset rises above it.
constexpr Preset kPresets[] = {
    {"flat", "every band at 0 dB, at the input's level", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"bass-boost", "more low end below 300 Hz", -3, {8, 6, 3, 1, 0, 0, 0, 0, 0, 0}},
    {"bass-cut", "less rumble and boom below 300 Hz", 6, {-8, -6, -3, -1, 0, 0, 0, 0, 0, 0}},
    {"treble-boost", "more air and detail above 3 kHz", -3, {0, 0, 0, 0, 0, 2, 4, 5, 4, 4}},
    {"treble-cut", "softer, darker top above 3 kHz", 6, {0, 0, 0, 0, 0, -2, -4, -4, -3, -2}},
    {"vocal",
     "voices forward: mids up, lows and highs down",
     1,
     {-3, -2, 0, 2, 4, 4, 2, 0, -1, -2}},
    {"rock", "deep lows and bright highs, recessed mids", -2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3}},
    {"pop", "warm low mids, slightly tamed lows and highs", 0, {-1, 2, 4, 4, 2, 0, -1, -1, -1, -1}},
    {"jazz", "round bass and gentle sparkle", 1, {3, 2, 1, 2, -1, -1, 0, 1, 2, 3}},
    {"classical",
     "natural with a touch of warmth, highs eased",
     3,
     {2, 1, 0, 0, 0, 0, -1, -2, -2, -3}},
    {"dance", "strong kick and sub bass, crisp top", -2, {7, 5, 2, 0, -1, 0, 2, 3, 3, 2}},
    {"loudness", "lows and highs lifted for quiet listening", -1, {6, 4, 0, 0, -1, 0, 2, 3, 3, 3}},
    {"speech", "clear talk: lows cut, presence up", 2, {-6, -4, -1, 2, 3, 3, 1, -1, -2, -3}},
};

// Steps from `a` to `b`: a character inserted, deleted or replaced, or two
// neighbours swapped (the optimal string alignment distance).
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> steps(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) steps[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) steps[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      steps[i][j] =
          std::min({steps[i - 1][j] + 1, steps[i][j - 1] + 1, steps[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        steps[i][j] = std::min(steps[i][j], steps[i - 2][j - 2] + 1);
      }
    }
  }
  return steps[a.size()][b.size()];
}

}  // namespace

std::span<const Preset> Presets() {
  return kPresets;
}

const Preset* FindPreset(std::string_view name) {
  const std::string lower = Lowercase(std::string(name));
  for (const Preset& preset : kPresets) {
    if (lower == preset.Name) return &preset;
  }
  return nullptr;
}

std::string PresetSuggestion(std::string_view name) {
  const std::string lower = Lowercase(std::string(name));
  // No preset's name is near an empty one or one this long.
  constexpr std::size_t kLongestCompared = 64;
  if (lower.empty() || lower.size() > kLongestCompared) return "";
  std::vector<const Preset*> near;
  for (const Preset& preset : kPresets) {
    if (std::string_view(preset.Name).starts_with(lower)) near.push_back(&preset);
  }
  if (near.empty()) {
    std::size_t nearest = std::max<std::size_t>(1, lower.size() / 3);
    for (const Preset& preset : kPresets) {
      const std::size_t distance = EditDistance(lower, preset.Name);
      if (distance < nearest) near.clear();
      if (distance <= nearest) {
        nearest = distance;
        near.push_back(&preset);
      }
    }
  }
  std::string suggestion;
  for (std::size_t i = 0; i < near.size(); ++i) {
    suggestion += (i == 0 ? "did you mean " : i + 1 == near.size() ? " or " : ", ");
    suggestion += near[i]->Name;
  }
  return suggestion.empty() ? suggestion : suggestion + "?";
}

}  // namespace eq_tools
