#include "settings_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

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

// Writes and syncs a fresh file `name` in `directory`; 0 or an error number.
int WriteNewFile(int directory, const char* name, const void* bytes, std::size_t length) {
  const int fd =
      openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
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

int WriteSettingsValue(const void* bytes, std::size_t length) {
  if (bytes == nullptr && length > 0) return EINVAL;
  const int directory = posix_store::OpenKeyDirectory(u"" EQ_SETTINGS_KEY, true);
  if (directory < 0) return errno;

  // The temporary name is unique to this process and call, and starts with a
  // dot so that it never looks like a value.
  static std::atomic<unsigned> sequence{0};
  char temporary[64];
  std::snprintf(temporary, sizeof temporary, "." EQ_SETTINGS_VALUE ".%ld.%u.tmp",
                static_cast<long>(getpid()), sequence.fetch_add(1));
  int error = WriteNewFile(directory, temporary, bytes, length);
  if (error == 0 && renameat(directory, temporary, directory, EQ_SETTINGS_VALUE) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlinkat(directory, temporary, 0);
  } else {
    fsync(directory);  // make the rename itself durable
  }
  close(directory);
  return error;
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
