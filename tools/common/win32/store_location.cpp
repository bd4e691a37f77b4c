// Where the store lies on Windows: the current user's registry, which is
// always there, and a named event and mutex beside it.
#include "store_diagnosis.h"

namespace eq_tools {

int CheckStoreLocation(std::string_view) {
  return -1;
}

// The registry has no links, files or folders on the way to the value: the
// system's own error says what is wrong.
std::string FirstWrongStep(const std::string&, const std::string&) {
  return "";
}

std::string StoreLocationHelp() {
  return "The store is the value EQSettings under HKEY_CURRENT_USER\\Software\\Equalizer, and "
         "the change signal the event EQSettingsChanged (see README-windows.txt).";
}

}  // namespace eq_tools
