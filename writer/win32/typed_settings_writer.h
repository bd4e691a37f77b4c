// Windows only: the settings value stored under a registry type of the
// caller's choice. The engine reads a value of any type alike; a settings
// program stores REG_BINARY, which is what WriteSettingsValue does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace settings_writer {

// 0 on success, otherwise the Win32 error code.
int WriteSettingsValueOfType(std::uint32_t type, const void* bytes, std::size_t length);

}  // namespace settings_writer
