// Replacing an output file on Windows: a new file beside it, flushed, then
// moved over the name with MoveFileExW, which replaces the old file in one
// step. Names are UTF-8 and go to the system's wide calls.
#include "file_replacement.h"

#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "system.h"
#include "wide_text.h"

namespace eq_tools {
namespace {

// As on POSIX: enough of the name to tell whose file it was, short enough
// that a name near the length limit still fits.
constexpr std::size_t kNameUnitsKept = 32;
// New names tried before giving up, should others' files hold them.
constexpr int kNameAttempts = 16;
// WriteFile takes a 32-bit count.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

std::string Cause(DWORD error) {
  return SystemErrorText(static_cast<int>(error));
}

// The folder part with its separator ("C:" for a name relative to a drive);
// "" for a name in the current folder.
std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return L"";
}

std::wstring NameOf(const std::wstring& path) {
  return path.substr(FolderOf(path).size());
}

// The first units of `name`, never half of a surrogate pair.
std::wstring ShortName(const std::wstring& name) {
  if (name.size() <= kNameUnitsKept) return name;
  std::size_t end = kNameUnitsKept;
  if (name[end] >= 0xDC00 && name[end] <= 0xDFFF) --end;
  return name.substr(0, end);
}

std::wstring RandomPart(int attempt) {
  std::uint32_t value = 0;
  if (!SystemRandomBytes(&value, sizeof value).empty()) {
    value = GetCurrentProcessId() * 2654435761u + static_cast<std::uint32_t>(attempt);
  }
  wchar_t text[9];
  std::swprintf(text, 9, L"%08x", value);
  return text;
}

// The name the system resolved `file` to, links followed; "" when it cannot say.
std::wstring FinalPathOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return L"";
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

}  // namespace

FileReplacement::~FileReplacement() {
  Discard();
}

void FileReplacement::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) DeleteFileW(WideFromUtf8(temporary_).c_str());
  temporary_.clear();
}

std::string FileReplacement::Create(const std::string& path) {
  Discard();
  target_ = path;
  const std::wstring name = WideFromUtf8(path);
  // Opened only to learn what the name is: no access asked for, all sharing
  // allowed, a folder opened too; links are followed.
  const HANDLE existing =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder is named when the new file cannot be made in it.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return "cannot write: " + Cause(error);
    }
  } else {
    const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = disk && GetFileInformationByHandle(existing, &info) != 0;
    const DWORD error = GetLastError();
    const std::wstring resolved = known ? FinalPathOf(existing) : L"";
    CloseHandle(existing);
    if (!disk) {
      // A device or a pipe: nothing to replace, so it is written as it is.
      const HANDLE device =
          CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (device == INVALID_HANDLE_VALUE) return "cannot write: " + Cause(GetLastError());
      fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(device), _O_WRONLY | _O_BINARY);
      if (fd_ < 0) CloseHandle(device);
      return fd_ < 0 ? "cannot write: no descriptor for it" : "";
    }
    if (!known) return "cannot write: " + Cause(error);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
    // The move would replace it all the same; as on POSIX, it is refused.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return "is not writable";
    if (!resolved.empty()) target_ = Utf8FromWide(resolved);
  }

  // Beside the file, so that the move stays within one volume.
  const std::wstring target = WideFromUtf8(target_);
  const std::wstring stem = FolderOf(target) + L"." + ShortName(NameOf(target)) + L".";
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring temporary;
  for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = stem + RandomPart(attempt) + L".tmp";
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      return "cannot write in its folder: " + Cause(error);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    return "cannot write in its folder: every temporary name tried is taken";
  }
  temporary_ = Utf8FromWide(temporary);
  fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd_ < 0) {
    CloseHandle(file);
    Discard();
    return "cannot write in its folder: no descriptor for the new file";
  }
  return "";
}

std::string FileReplacement::Write(std::string_view bytes) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0) {
      return "cannot write: " + Cause(GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return "";
}

std::string FileReplacement::Commit() {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  DWORD error = 0;
  if (!temporary_.empty() && FlushFileBuffers(file) == 0) error = GetLastError();
  const bool closed = _close(fd_) == 0;
  fd_ = -1;
  if (error != 0 || !closed) {
    Discard();
    return "cannot write: " + (error != 0 ? Cause(error) : std::string("closing it failed"));
  }
  if (temporary_.empty()) return "";
  // Write-through: the move is on the disk when the call returns.
  if (MoveFileExW(WideFromUtf8(temporary_).c_str(), WideFromUtf8(target_).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = GetLastError();
    Discard();
    return "cannot give the new file its name: " + Cause(error);
  }
  temporary_.clear();
  return "";
}

}  // namespace eq_tools
