#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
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

// Publishers of this process so far, for names when the system's generator fails.
std::atomic<std::uint32_t> gPublishers{0};  // 32 bits: ARMv5 has no wider atomics

// At most this many names are looked at when clearing away left-overs.
constexpr int kMostEntries = 4096;
constexpr char kTemporarySuffix[] = ".new";
constexpr int kNameTries = 8;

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

// A random number for a file's name. The process id is no good: in a
// container the next process often has the id of one that was killed and
// left its file. Should the system's generator fail, the clock, the process
// and a count mixed (splitmix64) still differ.
std::uint64_t RandomNumber() {
  std::uint64_t number = 0;
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
    return number;
  }
  number = static_cast<std::uint64_t>(WallClockNs()) +
           (static_cast<std::uint64_t>(getpid()) << 40) +
           (std::uint64_t{gPublishers.fetch_add(1)} << 20) + 0x9E3779B97F4A7C15u;
  number = (number ^ (number >> 30)) * 0xBF58476D1CE4E5B9u;
  number = (number ^ (number >> 27)) * 0x94D049BB133111EBu;
  return number ^ (number >> 31);
}

bool IsTemporaryName(const char* name) {
  const std::size_t length = std::strlen(name), suffix = sizeof kTemporarySuffix - 1;
  return name[0] == '.' && length > suffix &&
         std::strcmp(name + length - suffix, kTemporarySuffix) == 0;
}

}  // namespace

Publisher::Publisher(const char* source) {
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
  // Named when first published, not when made: a process that forks in
  // between publishes under a name of its own.
  if (name_[0] == '\0') NewName();
  return true;
}

void Publisher::NewName() {
  std::snprintf(name_, sizeof name_, "%016llx.levels",
                static_cast<unsigned long long>(RandomNumber()));
  std::snprintf(temporaryName_, sizeof temporaryName_, ".%s%s", name_, kTemporarySuffix);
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

  // A new file of its own, never one that another process made: a name that
  // is taken is someone else's, and this publisher takes another.
  const int flags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = posix_store::OpenRegularFileAt(folder_, temporaryName_, flags);
  for (int tries = 1; fd < 0 && errno == EEXIST && tries < kNameTries; ++tries) {
    if (published_) unlinkat(folder_, name_, 0);
    published_ = false;
    NewName();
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
  // Listed through getdents64 into a buffer here, not readdir: a DIR is
  // allocated, and the plugins publish from a worker that allocates nothing.
  // A descriptor of its own, so that the listing's position is its own too.
  const int listed = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  const std::int64_t oldestNs = WallClockNs() - kLeftOverAfterMs * 1000000;
  alignas(dirent64) char entries[4096];
  int looked = 0;
  for (ssize_t got = 0;
       looked < kMostEntries && (got = getdents64(listed, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got && looked < kMostEntries; ++looked) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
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
  }
  close(listed);
}

}  // namespace live_levels
