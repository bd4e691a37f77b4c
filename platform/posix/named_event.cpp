// Named auto-reset events over the file store. A handle holds a descriptor of
// the event's file and its name; the state is read and reset with plain reads
// and writes at offset 0, never through a mapping, so that another process
// may truncate, replace or remove the file at any moment without harm.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform.h"
#include "store_files.h"

namespace platform {
namespace {

struct EventSlot {
  bool inUse;
  int descriptor;
  std::int64_t nextNameCheck;  // monotonic nanoseconds
  char fileName[posix_store::kMaxNameLength + 1];
  // Where the file was named when it was opened: the name check looks there
  // without resolving the store's home again on the processing path.
  char path[PATH_MAX];
};

// A poll is one read on most blocks; whether the held file is still the one
// named is looked at only this often, so a replaced or removed file is
// followed within that time (replacing it is discouraged anyway).
constexpr std::int64_t kNameCheckNanoseconds =
    std::int64_t{posix_store::kEventNameCheckMilliseconds} * 1000000;

// The coarse clock is read without entering the kernel where it can be.
std::int64_t MonotonicNanoseconds() {
  timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The system keeps a table of event handles; this is ours. The engine holds
// one event; the table is not locked, since the engine's calls never overlap.
constexpr int kMaxEvents = posix_store::kMaxOpenEvents;
EventSlot eventSlots[kMaxEvents];

// Handles are slot numbers from 1, so that kNoEvent is never one.
EventSlot* SlotOf(EventHandle event) {
  if (event < 1 || event > kMaxEvents) return nullptr;
  EventSlot& slot = eventSlots[event - 1];
  return slot.inUse ? &slot : nullptr;
}

// Opens the event's file as the engine holds it, and notes where it is named:
// a shorter file is extended with zero bytes to one whole word. Growing
// appends only zero bytes, so a raise that another process writes meanwhile
// is kept.
int OpenAndExtend(const char* fileName, char (&path)[PATH_MAX]) {
  if (!posix_store::EventFilePath(fileName, path)) return -1;
  struct stat info {};
  const int fd = posix_store::OpenEventFile(fileName, &info);
  if (fd < 0) return -1;
  if (info.st_size < posix_store::kEventWordSize &&
      ftruncate(fd, posix_store::kEventWordSize) != 0) {
    posix_store::CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
}

// Whether the name still leads to the file held: the same device and inode.
// A file removed, renamed over, or moved aside with its folder or the whole
// store no longer does; nor does a name that is gone or cannot be looked at.
bool StillNamed(const EventSlot& slot) {
  struct stat held {};
  struct stat named {};
  if (fstat(slot.descriptor, &held) != 0 || held.st_nlink == 0) return false;
  if (fstatat(AT_FDCWD, slot.path, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The test and the reset are two calls, not one exchange, and need no lock: a
// raise that lands between them merges into the one reported, which loses
// nothing, since the settings program stores the value before it raises and
// the engine reads the value after this returns. A file cut shorter than the
// word reads as not signalled; the next raise makes it whole again.
bool TestAndReset(int fd) {
  if (!posix_store::EventWordRaised(fd)) return false;
  static constexpr unsigned char kReset[posix_store::kEventWordSize] = {};
  // Should the reset fail, the raise still happened and is reported.
  const ssize_t reset = pwrite(fd, kReset, sizeof kReset, 0);
  static_cast<void>(reset);
  return true;
}

}  // namespace

EventHandle CreateAutoResetEvent(const char16_t* name) {
  EventSlot* vacant = nullptr;
  for (EventSlot& slot : eventSlots) {
    if (!slot.inUse) {
      vacant = &slot;
      break;
    }
  }
  if (vacant == nullptr) {
    errno = EMFILE;
    return kNoEvent;
  }
  if (!posix_store::ToFileName(name, vacant->fileName)) {
    errno = EINVAL;
    return kNoEvent;
  }
  vacant->descriptor = OpenAndExtend(vacant->fileName, vacant->path);
  if (vacant->descriptor < 0) return kNoEvent;
  vacant->inUse = true;
  vacant->nextNameCheck = MonotonicNanoseconds() + kNameCheckNanoseconds;
  return static_cast<EventHandle>(vacant - eventSlots) + 1;
}

std::uint32_t WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
  EventSlot* slot = SlotOf(event);
  if (slot == nullptr || timeoutMs != 0) return kWaitFailed;
  bool signalled = TestAndReset(slot->descriptor);

  // A file renamed over, removed or moved aside leaves the descriptor on a
  // file that no raise reaches any more: follow the name to the file there
  // now (making it if it is gone) and test that one too. If that fails, the
  // old descriptor and path stay and the next check tries again.
  const std::int64_t now = MonotonicNanoseconds();
  if (now < slot->nextNameCheck) return signalled ? kWaitSignalled : kWaitTimedOut;
  slot->nextNameCheck = now + kNameCheckNanoseconds;
  if (!StillNamed(*slot)) {
    char path[PATH_MAX];
    const int current = OpenAndExtend(slot->fileName, path);
    if (current < 0) return signalled ? kWaitSignalled : kWaitFailed;
    close(slot->descriptor);
    slot->descriptor = current;
    std::memcpy(slot->path, path, sizeof path);
    if (TestAndReset(current)) signalled = true;
  }
  return signalled ? kWaitSignalled : kWaitTimedOut;
}

void CloseEvent(EventHandle event) {
  if (EventSlot* slot = SlotOf(event)) {
    close(slot->descriptor);
    slot->inUse = false;
  }
}

}  // namespace platform
