#include "ui_levels.h"

#include <cmath>

#include "live_levels.h"
#include "meter_bands.h"

namespace eqctl {

std::optional<nlohmann::json> ShownLevelsJson() {
  live_levels::ShownLevels shown;
  if (!live_levels::ReadShownLevels(&shown)) return std::nullopt;
  nlohmann::json levels = nlohmann::json::array(), bandHz = nlohmann::json::array();
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    levels.push_back(shown.Levels[band]);
    bandHz.push_back(std::round(eq_tools::MeterBandHz(shown.RateHz, band) * 10) / 10);
  }
  return nlohmann::json{{"levels", levels},
                        {"age_ms", shown.AgeMs},
                        {"source", shown.Source},
                        {"rate_hz", shown.RateHz},
                        {"band_hz", bandHz}};
}

}  // namespace eqctl
