// On Windows nothing of ours plays to publish levels (the players there load
// the module, which publishes none; eqhost and the plugins are Linux's), so
// the page always hears that no player is publishing.
#include "ui_levels.h"

namespace eqctl {

std::optional<nlohmann::json> ShownLevelsJson() {
  return std::nullopt;
}

}  // namespace eqctl
