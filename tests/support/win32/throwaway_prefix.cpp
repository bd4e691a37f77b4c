#include "throwaway_prefix.h"

#include <windows.h>

#include <cstdio>

namespace test_support {
namespace {

// The wrapper's token is 32 hexadecimal digits; anything longer is not one.
constexpr DWORD kMaxTokenLength = 64;

// The token in the file, without a line end; false when it cannot be read.
bool ReadFileToken(std::string& token) {
  const HANDLE file = CreateFileW(kThrowawayPrefixFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[kMaxTokenLength + 2];
  DWORD got = 0;
  const bool read = ReadFile(file, text, sizeof text, &got, nullptr) != 0;
  CloseHandle(file);
  if (!read || got > kMaxTokenLength + 1) return false;
  token.assign(text, got);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return true;
}

}  // namespace

std::string WhyNotThrowawayPrefix() {
  wchar_t variable[kMaxTokenLength + 2];
  const DWORD length =
      GetEnvironmentVariableW(kThrowawayPrefixVariable, variable, kMaxTokenLength + 2);
  if (length == 0) return "EQ_THROWAWAY_PREFIX is not set";
  if (length > kMaxTokenLength) return "EQ_THROWAWAY_PREFIX is not a token of the Wine wrapper";
  std::string token;
  if (!ReadFileToken(token)) return "C:\\eq-throwaway-prefix cannot be read";
  const std::wstring expected(token.begin(), token.end());
  if (token.empty() || expected != std::wstring(variable, length)) {
    return "EQ_THROWAWAY_PREFIX does not match C:\\eq-throwaway-prefix";
  }
  return {};
}

bool InThrowawayPrefixOrSaySo(const char* program) {
  const std::string why = WhyNotThrowawayPrefix();
  if (why.empty()) return true;
  const std::string path = program;
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  std::fprintf(stderr,
               "%s: refusing to run: %s; it deletes and writes the current user's equalizer "
               "settings, so it runs only in the throwaway Wine prefix of scripts/run-under-wine\n",
               name.c_str(), why.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace test_support
