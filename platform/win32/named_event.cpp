// Named auto-reset events are the system's own: the handle is a Win32 event
// handle, and the wait's result codes are the ones the seam names.
#include "platform.h"
#include "wide_names.h"

namespace platform {

static_assert(WAIT_OBJECT_0 == kWaitSignalled);
static_assert(WAIT_TIMEOUT == kWaitTimedOut);
static_assert(WAIT_FAILED == kWaitFailed);

namespace {

HANDLE HandleOf(EventHandle event) {
  return reinterpret_cast<HANDLE>(event);
}

}  // namespace

EventHandle CreateAutoResetEvent(const char16_t* name) {
  // Default security, manual reset off, not signalled. CreateEventW reports
  // failure with a null handle, which is kNoEvent.
  return reinterpret_cast<EventHandle>(CreateEventW(nullptr, FALSE, FALSE, WideName(name)));
}

std::uint32_t WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
  if (event == kNoEvent) return kWaitFailed;
  return WaitForSingleObject(HandleOf(event), timeoutMs);
}

void CloseEvent(EventHandle event) {
  if (event != kNoEvent) CloseHandle(HandleOf(event));
}

}  // namespace platform
