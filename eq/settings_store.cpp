#include "settings_store.h"

#include <bit>

// The stored words are little-endian and land in the record byte for byte.
static_assert(std::endian::native == std::endian::little);

platform::EventHandle ChangeSignalHandle = platform::kNoEvent;

bool ReadSettings(EQ_Settings& settings) {
  platform::KeyHandle key{};
  if (platform::OpenCurrentUserKey(u"" EQ_SETTINGS_KEY, 0, platform::kKeyAllAccess, &key) !=
      platform::kSuccess) {
    return false;
  }
  // Neither the type nor the length that comes back is looked at: an empty
  // value is a successful read that changes nothing.
  std::uint32_t type = 0;
  std::uint32_t length = sizeof settings;
  const std::int32_t queried =
      platform::QueryValue(key, u"" EQ_SETTINGS_VALUE, nullptr, &type, &settings, &length);
  platform::CloseKey(key);
  return queried == platform::kSuccess;
}

bool OpenChangeSignal() {
  if (ChangeSignalHandle == platform::kNoEvent) {
    ChangeSignalHandle = platform::CreateAutoResetEvent(u"" EQ_CHANGE_SIGNAL_NAME);
  }
  return ChangeSignalHandle != platform::kNoEvent;
}

int PollSettingsChanged() {
  if (!OpenChangeSignal()) return -1;
  // A failed wait counts as no change.
  return platform::WaitForEvent(ChangeSignalHandle, 0) == platform::kWaitSignalled ? 1 : 0;
}

void CloseChangeSignal() {
  if (ChangeSignalHandle != platform::kNoEvent) {
    platform::CloseEvent(ChangeSignalHandle);
    ChangeSignalHandle = platform::kNoEvent;
  }
}
