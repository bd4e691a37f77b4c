// Where the parts of the file store lie, for messages that name them.
#include <cerrno>
#include <string_view>

#include "equalizer.h"
#include "settings_writer.h"
#include "store_files.h"

namespace settings_writer {
namespace {

// A path built in the caller's buffer; `fits` turns false when it does not.
struct PathText {
  char* Buffer;
  std::size_t Room, Used = 0;
  bool Fits = true;

  // Appends `text`; for a registry key path, with its '\' turned into '/'.
  PathText& Add(std::string_view text, bool keyPath = false) {
    if (!Fits || Used + text.size() + 1 > Room) {
      Fits = false;
      return *this;
    }
    for (const char c : text) Buffer[Used++] = keyPath && c == '\\' ? '/' : c;
    Buffer[Used] = '\0';
    return *this;
  }
};

}  // namespace

int StorePath(StorePart part, char* buffer, std::size_t room) {
  char home[PATH_MAX];
  if (!posix_store::ResolveHome(home)) return errno;
  if (buffer == nullptr || room == 0) return ERANGE;
  PathText path{buffer, room};
  path.Add(home);
  switch (part) {
    case StorePart::kHome:
      break;
    case StorePart::kValue:
    case StorePart::kChangeLock:
      path.Add("/").Add(posix_store::kRegistryFolder).Add("/").Add(EQ_SETTINGS_KEY, true).Add("/");
      path.Add(part == StorePart::kValue ? EQ_SETTINGS_VALUE : posix_store::kChangeLockFile);
      break;
    case StorePart::kChangeSignal:
      path.Add("/").Add(posix_store::kEventsFolder).Add("/" EQ_CHANGE_SIGNAL_NAME);
      break;
  }
  return path.Fits ? 0 : ERANGE;
}

}  // namespace settings_writer
