#include <dirent.h>
#include <unistd.h>

#include <cstring>

#include "live_levels.h"
#include "record_file.h"

namespace live_levels {
namespace {

// At most this many names are looked at: the folder is ours, but a reader
// must end whatever it holds.
constexpr int kMostEntries = 4096;

}  // namespace

bool ReadShownLevels(ShownLevels* shown, std::int64_t shownForMs) {
  const int descriptor = OpenLevelsFolder(false);
  if (descriptor < 0) return false;
  DIR* folder = fdopendir(descriptor);
  if (folder == nullptr) {
    close(descriptor);
    return false;
  }
  const std::int64_t now = WallClockNs();
  LevelsRecord best{}, record{};
  bool found = false;
  const dirent* entry = nullptr;
  for (int looked = 0; looked < kMostEntries && (entry = readdir(folder)) != nullptr; ++looked) {
    if (!IsRecordName(entry->d_name) || !ReadRecordAt(dirfd(folder), entry->d_name, &record)) {
      continue;
    }
    // One from the future was written before the clock was set back.
    const std::int64_t ageNs = now - record.MeasuredNs;
    if (ageNs < 0 || ageNs > shownForMs * 1000000) continue;
    if (!found || record.StartedNs > best.StartedNs ||
        (record.StartedNs == best.StartedNs && record.MeasuredNs > best.MeasuredNs)) {
      best = record;
      found = true;
    }
  }
  closedir(folder);
  if (!found) return false;
  std::memcpy(shown->Levels, best.Levels, sizeof shown->Levels);
  shown->RateHz = best.RateHz;
  shown->AgeMs = (now - best.MeasuredNs) / 1000000;
  shown->Sequence = best.Sequence;
  // Cleaned again: the file is this user's, but not necessarily a publisher's.
  char source[kSourceBytes];
  CleanSource(best.Source, source);
  shown->Source = source;
  return true;
}

}  // namespace live_levels
