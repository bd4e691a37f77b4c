// The settings program's side on Windows: the value in the current user's
// registry (one RegSetValueExW, which readers see whole or not at all), and
// the named event set after it. Errors are Win32 error codes.
#include <windows.h>

#include <cstdint>

#include "equalizer.h"
#include "settings_writer.h"
#include "typed_settings_writer.h"

namespace settings_writer {
namespace {

constexpr const wchar_t* kKeyPath = L"" EQ_SETTINGS_KEY;
constexpr const wchar_t* kValueName = L"" EQ_SETTINGS_VALUE;

// Opens the settings key with `access`, creating it (and its parents) when
// `create` is set.
LONG OpenSettingsKey(bool create, REGSAM access, HKEY* key) {
  if (!create) return RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, access, key);
  return RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                         nullptr, key, nullptr);
}

}  // namespace

int ReadSettingsValue(void* buffer, std::size_t room, std::size_t* length) {
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  *length = 0;
  HKEY key = nullptr;
  LONG error = OpenSettingsKey(false, KEY_QUERY_VALUE, &key);
  if (error != ERROR_SUCCESS) return static_cast<int>(error);
  // The size first, so that a value too long for the room leaves it untouched.
  DWORD size = 0;
  error = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, &size);
  if (error == ERROR_SUCCESS && size > room) {
    error = ERROR_MORE_DATA;
  } else if (error == ERROR_SUCCESS && size > 0) {
    if (buffer == nullptr) {
      error = ERROR_INVALID_PARAMETER;
    } else {
      size = static_cast<DWORD>(room > MAXDWORD ? MAXDWORD : room);
      error =
          RegQueryValueExW(key, kValueName, nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
    }
  }
  RegCloseKey(key);
  if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) *length = size;
  return static_cast<int>(error);
}

int WriteSettingsValueOfType(std::uint32_t type, const void* bytes, std::size_t length) {
  if ((bytes == nullptr && length > 0) || length > MAXDWORD) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG error = OpenSettingsKey(true, KEY_SET_VALUE, &key);
  if (error != ERROR_SUCCESS) return static_cast<int>(error);
  error = RegSetValueExW(key, kValueName, 0, type, static_cast<const BYTE*>(bytes),
                         static_cast<DWORD>(length));
  RegCloseKey(key);
  return static_cast<int>(error);
}

int WriteSettingsValue(const void* bytes, std::size_t length) {
  return WriteSettingsValueOfType(REG_BINARY, bytes, length);
}

// One RegSetValueExW, no file of our own: nothing to name beside the value.
int WriteSettingsValue(const void* bytes, std::size_t length,
                       char (&temporaryName)[kTemporaryNameRoom]) {
  temporaryName[0] = '\0';
  return WriteSettingsValue(bytes, length);
}

int DeleteSettingsValue() {
  HKEY key = nullptr;
  LONG error = OpenSettingsKey(false, KEY_SET_VALUE, &key);
  if (error != ERROR_SUCCESS) return static_cast<int>(error);
  error = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  return static_cast<int>(error);
}

int RaiseChangeSignal() {
  // Opens the engine's event, or creates it as the engine would: auto-reset,
  // not signalled. An event lives only while some process holds it, so a
  // raise while no engine is open is lost; EQ_Init reads the value anyway.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"" EQ_CHANGE_SIGNAL_NAME);
  if (event == nullptr) return static_cast<int>(GetLastError());
  const int error = SetEvent(event) ? 0 : static_cast<int>(GetLastError());
  CloseHandle(event);
  return error;
}

}  // namespace settings_writer
