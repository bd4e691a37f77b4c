// Registry calls straight onto the wide-character Win32 registry: the key is
// opened, queried and closed exactly as the engine asks, and the system's
// result code is handed back unchanged (ERROR_SUCCESS is 0).
#include "platform.h"
#include "wide_names.h"

namespace platform {

static_assert(ERROR_SUCCESS == kSuccess);
static_assert(KEY_ALL_ACCESS == kKeyAllAccess);

std::int32_t OpenCurrentUserKey(const char16_t* path, std::uint32_t options, std::uint32_t access,
                                KeyHandle* key) {
  if (key == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY opened = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, WideName(path), options, access, &opened);
  if (result == ERROR_SUCCESS) *key = reinterpret_cast<KeyHandle>(opened);
  return result;
}

std::int32_t QueryValue(KeyHandle key, const char16_t* name, std::uint32_t* reserved,
                        std::uint32_t* type, void* data, std::uint32_t* length) {
  return RegQueryValueExW(reinterpret_cast<HKEY>(key), WideName(name),
                          reinterpret_cast<LPDWORD>(reserved), reinterpret_cast<LPDWORD>(type),
                          static_cast<LPBYTE>(data), reinterpret_cast<LPDWORD>(length));
}

std::int32_t CloseKey(KeyHandle key) {
  return RegCloseKey(reinterpret_cast<HKEY>(key));
}

}  // namespace platform
