// The seam's names are UTF-16; the wide-character Win32 calls take them as
// they are, since wchar_t is 16 bits wide on Windows.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");

inline LPCWSTR WideName(const char16_t* name) {
  return reinterpret_cast<LPCWSTR>(name);
}

}  // namespace platform
