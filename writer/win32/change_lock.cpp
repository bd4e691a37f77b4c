// The change lock on Windows: a named mutex, which the system gives up for a
// holder that ends without releasing it.
#include <windows.h>

#include <cstdint>

#include "change_lock_name.h"
#include "settings_writer.h"

namespace settings_writer {

int ChangeLock::Acquire() {
  if (Held()) return 0;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"" EQ_CHANGE_LOCK_NAME);
  if (mutex == nullptr) return static_cast<int>(GetLastError());
  // Abandoned: the last holder ended while holding it. Values are replaced
  // whole, so what it left is a complete value; the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const int error = static_cast<int>(waited == WAIT_FAILED ? GetLastError() : waited);
    CloseHandle(mutex);
    return error;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return 0;
}

void ChangeLock::Release() {
  if (!Held()) return;
  const auto mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  handle_ = kNotHeld;
}

}  // namespace settings_writer
