#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "live_levels.h"
#include "record_file.h"
#include "store_files.h"

namespace live_levels {
namespace {

// Publishers of this process so far, for each one's file name.
std::atomic<unsigned> gPublishers{0};

// At most this many names are looked at when clearing away left-overs.
constexpr int kMostEntries = 4096;
constexpr char kTemporarySuffix[] = ".new";

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool IsTemporaryName(const char* name) {
  const std::size_t length = std::strlen(name), suffix = sizeof kTemporarySuffix - 1;
  return name[0] == '.' && length > suffix &&
         std::strcmp(name + length - suffix, kTemporarySuffix) == 0;
}

}  // namespace

Publisher::Publisher(const char* source) : ordinal_(gPublishers.fetch_add(1)) {
  std::memcpy(record_.Magic, kRecordMagic, sizeof kRecordMagic);
  CleanSource(source, record_.Source);
}

Publisher::~Publisher() {
  Withdraw();
  if (folder_ >= 0) close(folder_);
}

bool Publisher::OpenFolder() {
  folder_ = OpenLevelsFolder(true);
  if (folder_ < 0) return false;
  // Named when the folder is opened, not when made: a process that forks
  // between the two publishes under its own number.
  std::snprintf(name_, sizeof name_, "%ld-%u.levels", static_cast<long>(getpid()), ordinal_);
  std::snprintf(temporaryName_, sizeof temporaryName_, ".%s%s", name_, kTemporarySuffix);
  return true;
}

bool Publisher::Publish(const std::int32_t (&levels)[METER_BAND_COUNT], std::int32_t rateHz) {
  if (folder_ < 0 && !OpenFolder()) return false;
  if (!leftOversRemoved_) {
    leftOversRemoved_ = true;
    RemoveLeftOvers();
  }
  const std::int64_t now = WallClockNs();
  if (record_.Sequence == 0) record_.StartedNs = now;
  ++record_.Sequence;
  record_.MeasuredNs = now;
  record_.RateHz = rateHz;
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    const std::int32_t level = levels[band];
    record_.Levels[band] = level < 0 ? 0 : (level > METER_MAX_LEVEL ? METER_MAX_LEVEL : level);
  }

  // The temporary name is this process's own: one there is left from an
  // earlier process that had our number and ended between write and rename.
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = posix_store::OpenRegularFileAt(folder_, temporaryName_, flags);
  if (fd < 0 && errno == EEXIST && unlinkat(folder_, temporaryName_, 0) == 0) {
    fd = posix_store::OpenRegularFileAt(folder_, temporaryName_, flags);
  }
  bool written = fd >= 0 && WriteAll(fd, &record_, sizeof record_);
  if (fd >= 0) written = close(fd) == 0 && written;
  if (written && renameat(folder_, temporaryName_, folder_, name_) == 0) {
    published_ = true;
    return true;
  }
  if (fd >= 0) unlinkat(folder_, temporaryName_, 0);
  // The folder may have been removed and made again: opened afresh next time.
  close(folder_);
  folder_ = -1;
  return false;
}

void Publisher::Withdraw() {
  record_.Sequence = 0;  // a publisher that starts again is a new one to the page
  if (!published_) return;
  published_ = false;
  if (folder_ >= 0) {
    unlinkat(folder_, name_, 0);
    return;
  }
  if (const int folder = OpenLevelsFolder(false); folder >= 0) {
    unlinkat(folder, name_, 0);
    close(folder);
  }
}

void Publisher::RemoveLeftOvers() {
  const int listed = dup(folder_);
  if (listed < 0) return;
  DIR* folder = fdopendir(listed);
  if (folder == nullptr) {
    close(listed);
    return;
  }
  const std::int64_t oldestNs = WallClockNs() - kLeftOverAfterMs * 1000000;
  const dirent* entry = nullptr;
  for (int looked = 0; looked < kMostEntries && (entry = readdir(folder)) != nullptr; ++looked) {
    const char* name = entry->d_name;
    if (std::strcmp(name, name_) == 0 || std::strcmp(name, temporaryName_) == 0) continue;
    if (IsRecordName(name)) {
      LevelsRecord other{};
      if (ReadRecordAt(folder_, name, &other) && other.MeasuredNs < oldestNs) {
        unlinkat(folder_, name, 0);
      }
    } else if (IsTemporaryName(name)) {
      // A publisher that ended between making its new file and renaming it.
      struct stat info {};
      if (fstatat(folder_, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
          info.st_uid == geteuid() &&
          std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec < oldestNs) {
        unlinkat(folder_, name, 0);
      }
    }
  }
  closedir(folder);
}

}  // namespace live_levels
