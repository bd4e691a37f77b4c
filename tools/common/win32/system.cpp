// The tools' system calls on Windows: the wide command line and wide file
// names in UTF-8, Win32 error codes in the system's words, the system's
// random source.
#include "system.h"

#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "wide_text.h"

namespace eq_tools {

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

ProgramArguments::ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) arguments_.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
  } else {
    arguments_.assign(argv, argv + argc);
  }
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);

  // Raw bytes for write-raw and curves from standard input: in text mode a
  // CR LF pair would lose its CR and a Ctrl-Z byte end the input.
  _setmode(_fileno(stdin), _O_BINARY);
  // Messages are UTF-8 (file names in any script); a console shows them so
  // while this program runs, and the console's own code page returns after.
  // Redirected output stays UTF-8 bytes.
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
                       GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  const UINT own = GetConsoleOutputCP();
  if (console && own != 0 && own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage_ = own;
  }
}

ProgramArguments::~ProgramArguments() {
  if (consoleCodePage_ == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  SetConsoleOutputCP(consoleCodePage_);
}

std::filesystem::path PathOf(const std::string& name) {
  return WideFromUtf8(name);
}

std::string SystemErrorText(int error) {
  const auto code = static_cast<DWORD>(error);
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  // The system's sentences end in a full stop and a line end; ours go on.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  return message.empty() ? number : Utf8FromWide(message) + " (" + number + ")";
}

const int kValueTooLongError = ERROR_MORE_DATA;

std::string SystemRandomBytes(void* bytes, std::size_t count) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, static_cast<PUCHAR>(bytes), static_cast<ULONG>(count),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status >= 0) return "";
  return "BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status));
}

}  // namespace eq_tools
