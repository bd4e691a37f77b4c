#include "engine_notes.h"

#include "equalizer.h"

namespace eqhost {

std::string StatusName(std::int32_t status) {
  const char* name = "an unknown status";
  switch (status) {
    case EQ_OK:
      name = "EQ_OK";
      break;
    case EQ_ERR_INVALID:
      name = "EQ_ERR_INVALID";
      break;
    case EQ_ERR_SETTINGS_READ:
      name = "EQ_ERR_SETTINGS_READ";
      break;
    case EQ_DISABLED:
      name = "EQ_DISABLED";
      break;
    case EQ_ERR_CHANGE_SIGNAL:
      name = "EQ_ERR_CHANGE_SIGNAL";
      break;
    default:
      break;
  }
  return std::string(name) + " (" + std::to_string(status) + ")";
}

std::string ChangeSignalNotes::After(std::int32_t status, const std::string& where) {
  const bool lost = status == EQ_ERR_CHANGE_SIGNAL;
  if (lost == lost_) return "";
  lost_ = lost;
  if (lost) {
    return "EQ_Process returned " + StatusName(status) + " " + where +
           ": the settings store's change signal cannot be opened; blocks pass through "
           "unchanged, and each block tries again";
  }
  return "the change signal opened " + where + "; settings changes take effect again";
}

}  // namespace eqhost
