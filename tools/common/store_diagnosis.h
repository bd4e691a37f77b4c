// Messages about the settings store that name its path.
#pragma once

#include <string>
#include <string_view>

#include "settings_writer.h"

namespace eq_tools {

// -1 when the store has a usable location. Otherwise, after a message, the
// exit status: kExitRefused for a relative EQ_HOME or HOME (it would name
// another store in every folder), kExitFailure when there is no location.
int CheckStoreLocation(std::string_view program);

// Where `part` lives, for messages; "" when the store has no location.
std::string StorePathOf(settings_writer::StorePart part);

}  // namespace eq_tools
