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
#include <shlobj.h>

#include <algorithm>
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

std::string NameOfPath(const std::filesystem::path& path) {
  return Utf8FromWide(path.wstring());
}

namespace {

// A full path: one that starts at a drive's root or a share, never one taken
// against the current folder.
bool IsFullPath(std::wstring_view path) {
  const bool driveRoot =
      path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
                     (path[1] == L'\\' || path[1] == L'/');
  return driveRoot || share;
}

}  // namespace

std::string UserPresetFolder(bool create, std::string* folder) {
  std::wstring base;
  if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData != nullptr && IsFullPath(appData)) {
    base = appData;
  } else {
    wchar_t shellFolder[MAX_PATH];
    const HRESULT result =
        SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shellFolder);
    if (result != S_OK) {
      return "APPDATA is not set and the shell names no application-data folder (" +
             SystemErrorText(static_cast<int>(HRESULT_CODE(result))) + ")";
    }
    base = shellFolder;
  }
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  const std::wstring path = base + L"\\dizuvuzivaz\\presets";
  if (create) {
    // Every missing folder, %APPDATA% itself included should it be missing.
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return "cannot make " + Utf8FromWide(path) + ": " + error.message();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Utf8FromWide(path) + " is not a folder";
    }
  }
  *folder = Utf8FromWide(path);
  return "";
}

std::string SystemFileNameProblem(std::string_view name) {
  if (const auto forbidden = name.find_first_of("<>:\"|?*"); forbidden != std::string_view::npos) {
    return std::string("holds '") + name[forbidden] + "', which a Windows file name cannot";
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "ends in a dot or a space, which a name on Windows cannot";
  }
  // The system takes these as devices, whatever follows the first dot and
  // with spaces before it; superscript digits count as digits.
  std::string_view device = name.substr(0, name.find('.'));
  while (!device.empty() && device.back() == ' ') device.remove_suffix(1);
  std::string upper(device);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool isDevice = std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices);
  for (const std::string_view port : {"COM", "LPT"}) {
    if (upper.size() < 4 || upper.compare(0, 3, port) != 0) continue;
    const std::string_view digit = std::string_view(upper).substr(3);
    isDevice = isDevice || (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
               digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
  }
  if (isDevice) return "is the name of a device on Windows (" + std::string(device) + ")";
  return "";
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
