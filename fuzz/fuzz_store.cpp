#include "fuzz_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "equalizer.h"

namespace fuzz_support {
namespace {

std::string home;

std::string KeyDirectory() {
  return home + "/registry/Software/Equalizer";
}
std::string ValuePath() {
  return KeyDirectory() + "/" EQ_SETTINGS_VALUE;
}
std::string EventPath() {
  return home + "/events/" EQ_CHANGE_SIGNAL_NAME;
}

void Require(bool condition, const char* what) {
  if (!condition) {
    std::perror(what);
    std::abort();
  }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

void RemoveHome() {
  nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void UseTemporaryStore() {
  if (!home.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/eq-fuzz-XXXXXX";
  Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  home = pattern;
  Require(setenv("EQ_HOME", home.c_str(), 1) == 0, "setenv");
  for (const std::string& folder :
       {home + "/registry", home + "/registry/Software", KeyDirectory(), home + "/events"}) {
    Require(mkdir(folder.c_str(), 0700) == 0, "mkdir");
  }
  std::atexit(RemoveHome);
}

void StoreValue(const std::uint8_t* bytes, std::size_t length) {
  const int fd = open(ValuePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "open value");
  Require(length == 0 || write(fd, bytes, length) == static_cast<ssize_t>(length), "write value");
  close(fd);
}

void RemoveValue() {
  Require(unlink(ValuePath().c_str()) == 0 || errno == ENOENT, "unlink value");
}

void RaiseSignal(std::uint32_t word) {
  const int fd = open(EventPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  Require(fd >= 0, "open event");
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  Require(pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes), "raise");
  close(fd);
}

void EmptyStore() {
  Require(unlink(ValuePath().c_str()) == 0 || errno == ENOENT, "unlink value");
  Require(unlink(EventPath().c_str()) == 0 || errno == ENOENT, "unlink event");
}

int OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  Require(folder != nullptr, "opendir");
  int entries = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++entries;
  }
  closedir(folder);
  return entries - 1;  // the folder's own
}

}  // namespace fuzz_support
