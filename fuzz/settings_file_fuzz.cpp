// Any text as the settings file that eqctl load reads: either an error at a
// line of the file, with a message, or settings that are all within range
// and that read back the same from the file they are saved as.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "settings_file.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "settings file: %s\n", what);
  std::abort();
}

bool InRange(std::int32_t db) {
  return db >= -16 && db <= 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  eq_tools::FileSettings parsed;
  parsed.PreampDb = 99;  // a refusal leaves what it was given
  eq_tools::FileError error;
  if (!eq_tools::ParseSettingsFile(text, &parsed, &error)) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (error.Line < 1 || static_cast<std::size_t>(error.Line) > lines + 1) Finding("error line");
    if (error.Message.empty()) Finding("an error without a message");
    if (parsed.PreampDb != 99) Finding("a refused file changed the settings");
    return 0;
  }
  if (!InRange(parsed.PreampDb)) Finding("preamp out of range");
  for (const std::int32_t db : parsed.BandDb) {
    if (!InRange(db)) Finding("band level out of range");
  }
  // Saved and loaded again, the same settings.
  EQ_Settings record{};
  record.Enabled = parsed.Enabled ? 1 : 0;
  record.PreampDb = parsed.PreampDb;
  std::memcpy(record.BandDb, parsed.BandDb, sizeof record.BandDb);
  eq_tools::FileSettings again;
  if (!eq_tools::ParseSettingsFile(eq_tools::FormatSettingsFile(record, 1), &again, &error) ||
      again.Enabled != parsed.Enabled || again.PreampDb != parsed.PreampDb ||
      std::memcmp(again.BandDb, parsed.BandDb, sizeof again.BandDb) != 0) {
    Finding("the saved file does not read back");
  }
  return 0;
}
