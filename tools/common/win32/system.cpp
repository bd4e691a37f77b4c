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
#include <iostream>
#include <memory>
#include <streambuf>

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

namespace {

// Writes UTF-8 text to a console as UTF-16, which a console shows whatever
// its code page; the C run-time's own text mode turns the bytes into
// characters of the code page instead.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { Flush(); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    Flush();
    return 0;
  }

 private:
  // Whole characters only: the rest of one cut between writes waits.
  void Flush() {
    std::size_t end = pending_.size();
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(pending_[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(pending_[start - 1]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (end - (start - 1) < length) end = start - 1;
    }
    const std::wstring wide = WideFromUtf8(std::string_view(pending_).substr(0, end));
    DWORD written = 0;
    if (!wide.empty()) {
      WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
    pending_.erase(0, end);
  }

  HANDLE console_;
  std::string pending_;
};

// A console's buffer for `stream` when `handle` is a console; null otherwise.
std::unique_ptr<ConsoleBuffer> ConsoleFor(DWORD handle, std::ostream& stream) {
  const HANDLE console = GetStdHandle(handle);
  DWORD mode = 0;
  if (console == nullptr || GetConsoleMode(console, &mode) == 0) return nullptr;
  stream.flush();
  return std::make_unique<ConsoleBuffer>(console);
}

}  // namespace

struct ProgramArguments::Console {
  std::unique_ptr<ConsoleBuffer> out, err;
  std::streambuf* ownOut = nullptr;
  std::streambuf* ownErr = nullptr;
};

ProgramArguments::ProgramArguments(int argc, char** argv) : console_(std::make_unique<Console>()) {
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
  // Messages are UTF-8 (file names in any script). Output to a file or a
  // pipe stays UTF-8 bytes.
  console_->out = ConsoleFor(STD_OUTPUT_HANDLE, std::cout);
  console_->err = ConsoleFor(STD_ERROR_HANDLE, std::cerr);
  if (console_->out) console_->ownOut = std::cout.rdbuf(console_->out.get());
  if (console_->err) console_->ownErr = std::cerr.rdbuf(console_->err.get());
}

ProgramArguments::~ProgramArguments() {
  std::cout.flush();
  std::cerr.flush();
  if (console_->ownOut != nullptr) std::cout.rdbuf(console_->ownOut);
  if (console_->ownErr != nullptr) std::cerr.rdbuf(console_->ownErr);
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
