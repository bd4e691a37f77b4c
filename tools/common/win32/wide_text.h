// Windows only: the tools hold text as UTF-8, the system's wide calls take
// UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace eq_tools {

// Invalid UTF-8 becomes U+FFFD, as does an unpaired surrogate the other way.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace eq_tools
