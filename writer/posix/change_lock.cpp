// The change lock over the file store: an exclusive flock on a lock file in
// the settings key's directory. flock belongs to the open file, so the lock
// ends with its holder, however that ends, and two holders in one process
// exclude each other too.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "equalizer.h"
#include "settings_writer.h"
#include "store_files.h"

namespace settings_writer {

int ChangeLock::Acquire() {
  if (Held()) return 0;
  const int directory = posix_store::OpenKeyDirectory(u"" EQ_SETTINGS_KEY, true);
  if (directory < 0) return errno;
  // Not blocking on the open, so that a FIFO put in its place cannot hold us.
  const int fd =
      posix_store::OpenRegularFileAt(directory, posix_store::kChangeLockFile, O_RDWR | O_CREAT);
  posix_store::CloseKeepingErrno(directory);
  if (fd < 0) return errno;

  int error = 0;
  while (error == 0 && flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) error = errno;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  handle_ = fd;
  return 0;
}

void ChangeLock::Release() {
  if (!Held()) return;
  close(static_cast<int>(handle_));  // gives up the flock
  handle_ = kNotHeld;
}

}  // namespace settings_writer
