// Where the parts of the store lie on Windows, for messages that name them.
#include <windows.h>

#include <cstring>

#include "change_lock_name.h"
#include "equalizer.h"
#include "settings_writer.h"

namespace settings_writer {

int StorePath(StorePart part, char* buffer, std::size_t room) {
  const char* text = "HKEY_CURRENT_USER\\" EQ_SETTINGS_KEY;
  switch (part) {
    case StorePart::kHome:
      break;
    case StorePart::kValue:
      text = "HKEY_CURRENT_USER\\" EQ_SETTINGS_KEY "\\" EQ_SETTINGS_VALUE;
      break;
    case StorePart::kChangeSignal:
      text = EQ_CHANGE_SIGNAL_NAME;
      break;
    case StorePart::kChangeLock:
      text = EQ_CHANGE_LOCK_NAME;
      break;
  }
  const std::size_t length = std::strlen(text);
  if (buffer == nullptr || length + 1 > room) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, text, length + 1);
  return 0;
}

}  // namespace settings_writer
