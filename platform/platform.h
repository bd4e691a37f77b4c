// The seam between the engine and the operating system: a per-user registry
// (open a key, query a value, close the key) and named auto-reset events
// (create or open, test without waiting, close). One back end per system
// implements it; nothing above it depends on which.
#pragma once

#include <cstdint>

namespace platform {

using KeyHandle = std::intptr_t;
using EventHandle = std::intptr_t;

inline constexpr EventHandle kNoEvent = 0;

// Result of the registry calls that means success; anything else is a failure.
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Results of WaitForEvent.
inline constexpr std::uint32_t kWaitSignalled = 0;
inline constexpr std::uint32_t kWaitTimedOut = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Opens `path` (components separated by '\') under the current user's hive.
std::int32_t OpenCurrentUserKey(const char16_t* path, std::uint32_t options, std::uint32_t access,
                                KeyHandle* key);

// Copies the value `name` of `key` into `data`. `*length` holds the room on
// entry and the value's size on return. A value larger than the room fails;
// the POSIX store then leaves `data` as it was, while on Windows its contents
// are the system's affair. `reserved` must be null; `type` may be null.
std::int32_t QueryValue(KeyHandle key, const char16_t* name, std::uint32_t* reserved,
                        std::uint32_t* type, void* data, std::uint32_t* length);

std::int32_t CloseKey(KeyHandle key);

// Creates the named auto-reset event, initially not signalled, with default
// security, or opens the existing one with its current state. kNoEvent on failure.
// The POSIX back end hands out handles from a small table that it does not
// lock: creating and closing events must not overlap (the engine's calls never do).
EventHandle CreateAutoResetEvent(const char16_t* name);

// kWaitSignalled resets the event. A zero time-out only tests it; other
// back ends may wait, the POSIX one never blocks and fails a non-zero time-out.
std::uint32_t WaitForEvent(EventHandle event, std::uint32_t timeoutMs);

void CloseEvent(EventHandle event);

}  // namespace platform
