// The settings program's side of the store: read the stored value, replace it
// atomically, then raise the change signal, under a lock that settings
// programs share. The engine library never contains these; it only reads the
// value and only tests the signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace settings_writer {

// Each returns 0 on success, otherwise the system's error number: errno on
// POSIX, which std::strerror describes; the Win32 error code on Windows.

// Reads the stored settings value, whatever its length, into `buffer`, which
// has `room` bytes, and sets `*length` to the bytes read. ENOENT when there is
// no value; EMSGSIZE (ERROR_MORE_DATA on Windows) when it is longer than
// `room`, and then `*length` is its length and nothing is read; on POSIX,
// EINVAL when it is not a plain file.
int ReadSettingsValue(void* buffer, std::size_t room, std::size_t* length);

// Replaces the stored settings value with exactly these bytes, atomically:
// a reader sees either the old value or the new one, never a mixture.
int WriteSettingsValue(const void* bytes, std::size_t length);

// The same, naming the file a failure was in. On POSIX the bytes go first
// into a new file beside the value, under a name of its own (a dot, the
// value's name, a random part, ".tmp"), that is then renamed over the value;
// when making, writing or flushing that file fails, its name (in the value's
// folder) is put into `temporaryName`, else it is left empty. Another
// process's file is never taken or removed. Windows has no such file.
inline constexpr std::size_t kTemporaryNameRoom = 64;
int WriteSettingsValue(const void* bytes, std::size_t length,
                       char (&temporaryName)[kTemporaryNameRoom]);

// Removes the stored value; ENOENT when there is none (ERROR_FILE_NOT_FOUND,
// the same number, on Windows).
int DeleteSettingsValue();

// Raises the change signal, creating it if no process has yet. Raise it after
// the value is written, so that the engine reads the new value. On Windows
// the signal exists only while a process holds it open: raised while no
// engine is open, it is lost, which is harmless since EQ_Init reads anyway.
int RaiseChangeSignal();

// The store's change lock. A settings program that changes the value holds
// it from reading the value it starts from until after it has raised the
// signal, so that changes made at the same time compose instead of one
// overwriting the other; one that replaces or deletes the value holds it
// around that. The engine never takes it. On POSIX an exclusive flock on a
// file in the settings key's directory, on Windows a named mutex; either is
// given up when its holder ends.
class ChangeLock {
 public:
  ChangeLock() = default;
  ~ChangeLock() { Release(); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

  // Waits for as long as another holder has the lock, then holds it (on
  // POSIX creating the settings key and the lock file, 0600, as needed).
  // Returns 0, or the error number, and then the lock is not held.
  int Acquire();
  void Release();
  bool Held() const { return handle_ != kNotHeld; }

 private:
  static constexpr std::intptr_t kNotHeld = -1;
  std::intptr_t handle_ = kNotHeld;  // the lock file's descriptor, or the mutex
};

// The parts of the store, as named in messages.
enum class StorePart { kHome, kValue, kChangeSignal, kChangeLock };

// Writes where `part` lives, as text ending in a zero byte, into `buffer` of
// `room` bytes: on POSIX the path of the home folder or of the part's file,
// on Windows the registry key or value, or the named object. Returns 0;
// ERANGE (ERROR_INSUFFICIENT_BUFFER) when it does not fit; on POSIX ENOENT
// when the store has no location (no EQ_HOME, XDG_CONFIG_HOME or HOME, and no
// home in the password database) and EINVAL when EQ_HOME or HOME is relative.
int StorePath(StorePart part, char* buffer, std::size_t room);

}  // namespace settings_writer
