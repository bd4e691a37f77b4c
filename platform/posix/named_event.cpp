// Named auto-reset events over the file store. A handle holds a descriptor of
// the event's file and its name; the state is read and reset with plain reads
// and writes at offset 0, never through a mapping, so that another process
// may truncate, replace or remove the file at any moment without harm.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform.h"
#include "store_files.h"

namespace platform {
namespace {

struct EventSlot {
  bool inUse;
  int descriptor;
  std::int64_t nextNameCheck;  // monotonic nanoseconds
  char fileName[posix_store::kMaxNameLength + 1];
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
constexpr int kMaxEvents = 4;
EventSlot eventSlots[kMaxEvents];

// Handles are slot numbers from 1, so that kNoEvent is never one.
EventSlot* SlotOf(EventHandle event) {
  if (event < 1 || event > kMaxEvents) return nullptr;
  EventSlot& slot = eventSlots[event - 1];
  return slot.inUse ? &slot : nullptr;
}

// Opens the event's file as the engine holds it: a shorter file is extended
// with zero bytes to one whole word. Growing appends only zero bytes, so a
// raise that another process writes meanwhile is kept.
int OpenAndExtend(const char* fileName) {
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
  vacant->descriptor = OpenAndExtend(vacant->fileName);
  if (vacant->descriptor < 0) return kNoEvent;
  vacant->inUse = true;
  vacant->nextNameCheck = MonotonicNanoseconds() + kNameCheckNanoseconds;
  return static_cast<EventHandle>(vacant - eventSlots) + 1;
}

std::uint32_t WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
  EventSlot* slot = SlotOf(event);
  if (slot == nullptr || timeoutMs != 0) return kWaitFailed;
  bool signalled = TestAndReset(slot->descriptor);

  // A file renamed over or removed leaves the descriptor on a file that no
  // raise reaches any more: follow the name to the file there now (making it
  // if it is gone) and test that one too. If that fails, the old descriptor
  // stays and the next check tries again.
  const std::int64_t now = MonotonicNanoseconds();
  if (now < slot->nextNameCheck) return signalled ? kWaitSignalled : kWaitTimedOut;
  slot->nextNameCheck = now + kNameCheckNanoseconds;
  struct stat info {};
  if (fstat(slot->descriptor, &info) == 0 && info.st_nlink == 0) {
    const int current = OpenAndExtend(slot->fileName);
    if (current < 0) return signalled ? kWaitSignalled : kWaitFailed;
    close(slot->descriptor);
    slot->descriptor = current;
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
