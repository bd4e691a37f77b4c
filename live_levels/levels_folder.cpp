#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "live_levels.h"
#include "record_file.h"
#include "store_files.h"

namespace live_levels {
namespace {

// Below $XDG_RUNTIME_DIR; the store's home is ours already.
constexpr char kProductFolder[] = "dizuvuzivaz";
constexpr char kLevelsFolder[] = "levels";
constexpr char kRecordSuffix[] = ".levels";

// Opens (with `create` first makes) the folder `name` below `parent`: ours
// alone, so that no one else can put a record there or take ours away.
int OpenOwnFolder(int parent, const char* name, bool create) {
  if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    posix_store::CloseKeepingErrno(fd);
    return -1;
  }
  if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenLevelsFolder(bool create) {
  int base = -1;
  // Relative XDG paths are to be ignored, as the base-directory rules say.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    const int session = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (session < 0) return -1;
    base = OpenOwnFolder(session, kProductFolder, create);
    posix_store::CloseKeepingErrno(session);
  } else {
    // Publishing makes no store: a player may run where none was ever made.
    base = posix_store::OpenHomeDirectory(false);
  }
  if (base < 0) return -1;
  const int folder = OpenOwnFolder(base, kLevelsFolder, create);
  posix_store::CloseKeepingErrno(base);
  return folder;
}

bool IsRecordName(const char* name) {
  const std::size_t length = std::strlen(name), suffix = sizeof kRecordSuffix - 1;
  return name[0] != '.' && length > suffix &&
         std::strcmp(name + length - suffix, kRecordSuffix) == 0;
}

bool ReadRecordAt(int folder, const char* name, LevelsRecord* record) {
  struct stat info {};
  // Looked at before opening, so that a FIFO or a device is never opened;
  // then again on the open file, since the name may have been replaced.
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const int fd = posix_store::OpenRegularFileAt(folder, name, O_RDONLY, &info);
  if (fd < 0) return false;
  bool whole = info.st_uid == geteuid() && (info.st_mode & 07777) == 0600 &&
               info.st_size == static_cast<off_t>(sizeof *record);
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  for (std::size_t done = 0; whole && done < sizeof *record;) {
    const ssize_t got = pread(fd, bytes + done, sizeof *record - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    whole = got > 0;
    if (whole) done += static_cast<std::size_t>(got);
  }
  close(fd);
  return whole && RecordValid(*record);
}

}  // namespace live_levels
