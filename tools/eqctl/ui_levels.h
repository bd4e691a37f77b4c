// The live levels the settings page draws under the response: the record
// that players publish (live_levels.h) which the page is to show, as the
// answer to GET /api/levels.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace eqctl {

// {"levels": [ten 0 to 100, band 0 first], "age_ms": N, "source": "...",
// "rate_hz": R, "band_hz": [what each band reads at R]}; nothing when no
// publisher has renewed its record within the last second.
std::optional<nlohmann::json> ShownLevelsJson();

}  // namespace eqctl
