#include "settings_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "equalizer.h"
#include "store_files.h"

namespace settings_writer {
namespace {

// WriteAll's offset for writing at the descriptor's position.
constexpr off_t kAtPosition = -1;

// Writes all `length` bytes at the descriptor's position or, given an
// offset, in place there; 0 or an error number. A write that makes no
// progress is EIO rather than a loop without end.
int WriteAll(int fd, const void* bytes, std::size_t length, off_t offset = kAtPosition) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  for (std::size_t done = 0; done < length;) {
    const ssize_t written = offset == kAtPosition ? write(fd, data + done, length - done)
                                                  : pwrite(fd, data + done, length - done,
                                                           offset + static_cast<off_t>(done));
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// A random number for a temporary file's name. The process id is no good:
// in a container the next process often has the id of one that crashed and
// left its files. Should the system's generator fail, the clock, an address
// and a count mixed (splitmix64) still differ between tries.
std::uint64_t RandomNumber() {
  std::uint64_t number = 0;
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
    return number;
  }
  static std::atomic<std::uint32_t> count{0};  // 32 bits: ARMv5 has no wider atomics
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  number = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec) + reinterpret_cast<std::uintptr_t>(&number) +
           (std::uint64_t{count.fetch_add(1)} << 32);
  number += 0x9E3779B97F4A7C15u;
  number = (number ^ (number >> 30)) * 0xBF58476D1CE4E5B9u;
  number = (number ^ (number >> 27)) * 0x94D049BB133111EBu;
  return number ^ (number >> 31);
}

// Makes a new file under a fresh temporary name in `directory` (a dot first,
// so that it never looks like a value), another name each time one is taken:
// a file that another process left there is never opened, written or removed.
// A descriptor, or -1 with errno set; `name` holds the last name tried.
int CreateTemporaryFile(int directory, char (&name)[kTemporaryNameRoom]) {
  constexpr int kTries = 64;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::snprintf(name, sizeof name, "." EQ_SETTINGS_VALUE ".%016llx.tmp",
                  static_cast<unsigned long long>(RandomNumber()));
    const int fd =
        openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

// Writes, syncs and closes the new file; 0 or an error number.
int WriteAndClose(int fd, const void* bytes, std::size_t length) {
  int error = WriteAll(fd, bytes, length);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int ReadSettingsValue(void* buffer, std::size_t room, std::size_t* length) {
  if (length == nullptr) return EINVAL;
  *length = 0;
  const int directory = posix_store::OpenKeyDirectory(u"" EQ_SETTINGS_KEY, false);
  if (directory < 0) return errno;
  const int error = posix_store::ReadValueFile(directory, EQ_SETTINGS_VALUE, buffer, room, length);
  close(directory);
  return error;
}

int WriteSettingsValue(const void* bytes, std::size_t length,
                       char (&temporaryName)[kTemporaryNameRoom]) {
  temporaryName[0] = '\0';
  if (bytes == nullptr && length > 0) return EINVAL;
  const int directory = posix_store::OpenKeyDirectory(u"" EQ_SETTINGS_KEY, true);
  if (directory < 0) return errno;

  char name[kTemporaryNameRoom];
  const int fd = CreateTemporaryFile(directory, name);
  const bool made = fd >= 0;
  int error = made ? WriteAndClose(fd, bytes, length) : errno;
  if (error != 0) std::memcpy(temporaryName, name, sizeof name);
  if (error == 0 && renameat(directory, name, directory, EQ_SETTINGS_VALUE) != 0) error = errno;
  // Only a file this call made is removed; one that another process left
  // under a name tried is not ours.
  if (error != 0 && made) {
    unlinkat(directory, name, 0);
  } else if (error == 0) {
    fsync(directory);  // make the rename itself durable
  }
  close(directory);
  return error;
}

int WriteSettingsValue(const void* bytes, std::size_t length) {
  char temporaryName[kTemporaryNameRoom];
  return WriteSettingsValue(bytes, length, temporaryName);
}

int DeleteSettingsValue() {
  const int directory = posix_store::OpenKeyDirectory(u"" EQ_SETTINGS_KEY, false);
  if (directory < 0) return errno;
  const int error = unlinkat(directory, EQ_SETTINGS_VALUE, 0) == 0 ? 0 : errno;
  close(directory);
  return error;
}

int RaiseChangeSignal() {
  const int fd = posix_store::OpenEventFile(EQ_CHANGE_SIGNAL_NAME);
  if (fd < 0) return errno;
  // One word written in place at offset 0: the file is never truncated or
  // replaced, so an engine holding it sees the raise at its next poll.
  static constexpr unsigned char kRaised[posix_store::kEventWordSize] = {1, 0, 0, 0};
  int error = WriteAll(fd, kRaised, sizeof kRaised, 0);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace settings_writer
