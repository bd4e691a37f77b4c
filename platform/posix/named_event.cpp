// Named auto-reset events over the file store: the handle is the shared
// mapping of the event's state word, so several processes see one state.
#include <atomic>

#include "platform.h"
#include "store_files.h"

namespace platform {
namespace {

std::uint32_t* WordOf(EventHandle event) {
  return reinterpret_cast<std::uint32_t*>(event);
}

}  // namespace

EventHandle CreateAutoResetEvent(const char16_t* name) {
  return reinterpret_cast<EventHandle>(posix_store::MapEventWord(name));
}

std::uint32_t WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
  if (event == kNoEvent || timeoutMs != 0) return kWaitFailed;
  // The exchange is both the test and the auto-reset: one raise, one report.
  const std::uint32_t previous = std::atomic_ref<std::uint32_t>(*WordOf(event)).exchange(0);
  return previous != 0 ? kWaitSignalled : kWaitTimedOut;
}

void CloseEvent(EventHandle event) {
  posix_store::UnmapEventWord(WordOf(event));
}

}  // namespace platform
