#include "store_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace posix_store {

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

namespace {

// Joins up to three parts into `out`; false (ENAMETOOLONG) when it does not fit.
bool JoinPath(char (&out)[PATH_MAX], const char* a, const char* b, const char* c) {
  const std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  if (la + lb + lc + 1 > sizeof out) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

// The user's home from the password database, for a process started without
// HOME. The buffer is on the stack: nothing of ours is allocated.
bool PasswordDatabaseHome(char (&config)[PATH_MAX]) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    errno = ENOENT;
    return false;
  }
  return JoinPath(config, entry.pw_dir, "/.config/", kDefaultFolder);
}

// mkdir -p with mode 0700 for every missing directory of `path`.
bool MakeDirectories(char (&path)[PATH_MAX]) {
  for (char* p = path + 1;; ++p) {
    if (*p != '/' && *p != '\0') continue;
    const char saved = *p;
    *p = '\0';
    const bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    *p = saved;
    if (!made) return false;
    if (saved == '\0') return true;
  }
}

// Opens (and with `create` first makes) one directory below `parentFd`.
int OpenChildDirectory(int parentFd, const char* name, bool create) {
  if (create && mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) return -1;
  return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Converts `length` UTF-16 units to an ASCII file-name component.
bool ToComponent(const char16_t* name, std::size_t length, char (&out)[kMaxNameLength + 1]) {
  if (length == 0 || length > kMaxNameLength) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = name[i];
    if (unit == u'\0' || unit == u'/' || unit > 0x7E || unit < 0x20) return false;
    out[i] = static_cast<char>(unit);
  }
  out[length] = '\0';
  return std::strcmp(out, ".") != 0 && std::strcmp(out, "..") != 0;
}

}  // namespace

bool ResolveHome(char (&home)[PATH_MAX]) {
  // A relative EQ_HOME or HOME would be taken against the current folder, so
  // the same command would find another store in every folder: refused.
  if (const char* explicitHome = std::getenv("EQ_HOME"); explicitHome && *explicitHome) {
    if (explicitHome[0] != '/') {
      errno = EINVAL;
      return false;
    }
    return JoinPath(home, explicitHome, "", "");
  }
  // Relative XDG paths are to be ignored, as the base-directory rules say.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return JoinPath(home, config, "/", kDefaultFolder);
  }
  if (const char* userHome = std::getenv("HOME"); userHome && *userHome) {
    if (userHome[0] != '/') {
      errno = EINVAL;
      return false;
    }
    return JoinPath(home, userHome, "/.config/", kDefaultFolder);
  }
  return PasswordDatabaseHome(home);
}

int OpenHomeDirectory(bool create) {
  char home[PATH_MAX];
  if (!ResolveHome(home)) return -1;
  if (create && !MakeDirectories(home)) return -1;
  return open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ToFileName(const char16_t* name, char (&fileName)[kMaxNameLength + 1]) {
  if (name == nullptr) return false;
  std::size_t length = 0;
  while (name[length] != u'\0') {
    if (++length > kMaxNameLength) return false;
  }
  return ToComponent(name, length, fileName);
}

int OpenKeyDirectory(const char16_t* keyPath, bool create) {
  if (keyPath == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int home = OpenHomeDirectory(create);
  if (home < 0) return -1;
  int fd = OpenChildDirectory(home, kRegistryFolder, create);
  CloseKeepingErrno(home);
  for (const char16_t* start = keyPath; fd >= 0;) {
    const char16_t* end = start;
    while (*end != u'\\' && *end != u'\0') ++end;
    char component[kMaxNameLength + 1];
    if (!ToComponent(start, static_cast<std::size_t>(end - start), component)) {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    const int child = OpenChildDirectory(fd, component, create);
    CloseKeepingErrno(fd);
    fd = child;
    if (*end == u'\0') break;
    start = end + 1;
  }
  return fd;
}

int ReadValueFile(int directory, const char* fileName, void* data, std::size_t room,
                  std::size_t* length) {
  *length = 0;
  struct stat info {};
  // Looked at before opening, so that a FIFO or a device is never opened.
  if (fstatat(directory, fileName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // Checked again on the open file, since the name may have been replaced.
  const int fd = OpenRegularFileAt(directory, fileName, O_RDONLY, &info);
  if (fd < 0) return errno;

  int result = 0;
  if (static_cast<std::uint64_t>(info.st_size) > room || (info.st_size > 0 && !data)) {
    // off_t and size_t are 32 bits wide on some targets and 64 on others.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    *length = static_cast<std::size_t>(size > SIZE_MAX ? SIZE_MAX : size);
    result = EMSGSIZE;  // too large for the room: nothing is read
  } else {
    auto* bytes = static_cast<unsigned char*>(data);
    const auto size = static_cast<std::size_t>(info.st_size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = read(fd, bytes + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) result = errno;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    *length = done;
  }
  close(fd);
  return result;
}

int OpenRegularFileAt(int directory, const char* name, int flags, struct stat* info) {
  const int fd = openat(directory, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat own {};
  if (info == nullptr) info = &own;
  if (fstat(fd, info) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool EventWordRaised(int fd) {
  unsigned char word[kEventWordSize];
  if (pread(fd, word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) return false;
  bool raised = false;
  for (const unsigned char byte : word) raised = raised || byte != 0;
  return raised;
}

int OpenEventFile(const char* fileName, struct stat* info) {
  const int home = OpenHomeDirectory(true);
  if (home < 0) return -1;
  const int events = OpenChildDirectory(home, kEventsFolder, true);
  CloseKeepingErrno(home);
  if (events < 0) return -1;
  const int fd = OpenRegularFileAt(events, fileName, O_RDWR | O_CREAT, info);
  CloseKeepingErrno(events);
  return fd;
}

bool EventFilePath(const char* fileName, char (&path)[PATH_MAX]) {
  char home[PATH_MAX], events[PATH_MAX];
  return ResolveHome(home) && JoinPath(events, home, "/", kEventsFolder) &&
         JoinPath(path, events, "/", fileName);
}

int PeekEventFile(const char* fileName, bool* raised) {
  *raised = false;
  const int home = OpenHomeDirectory(false);
  if (home < 0) return errno;
  const int events = OpenChildDirectory(home, kEventsFolder, false);
  CloseKeepingErrno(home);
  if (events < 0) return errno == ENOENT ? 0 : errno;
  const int fd = OpenRegularFileAt(events, fileName, O_RDONLY);
  CloseKeepingErrno(events);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  *raised = EventWordRaised(fd);
  close(fd);
  return 0;
}

}  // namespace posix_store
