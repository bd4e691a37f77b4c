// The Windows store a test starts from: the settings key deleted from the
// current user's registry (a throwaway Wine prefix), before and after.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "equalizer.h"
#include "fresh_store.h"
#include "throwaway_prefix.h"

namespace test_support {
namespace {

void DeleteSettingsKey() {
  const LONG result = RegDeleteTreeW(HKEY_CURRENT_USER, L"" EQ_SETTINGS_KEY);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    throw std::runtime_error("cannot delete the settings key: " + std::to_string(result));
  }
}

}  // namespace

// A mutex under the signal's name: an event of that name can then be neither
// created nor opened.
struct FreshStore::Backing {
  HANDLE blocker = nullptr;
};

FreshStore::FreshStore() : backing_(std::make_unique<Backing>()) {
  // The programs' entry refuses already; this keeps any other caller safe too.
  if (const std::string why = WhyNotThrowawayPrefix(); !why.empty()) {
    throw std::runtime_error("not deleting the settings key: " + why);
  }
  DeleteSettingsKey();
}

FreshStore::~FreshStore() {
  UnblockChangeSignal();
  try {
    DeleteSettingsKey();
  } catch (const std::exception&) {
    // A destructor must not throw; the next test's store deletes it again.
  }
}

void FreshStore::BlockChangeSignal() {
  if (backing_->blocker != nullptr) return;
  backing_->blocker = CreateMutexW(nullptr, FALSE, L"" EQ_CHANGE_SIGNAL_NAME);
  if (backing_->blocker == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("cannot block the change signal");
  }
}

void FreshStore::UnblockChangeSignal() {
  if (backing_->blocker != nullptr) CloseHandle(backing_->blocker);
  backing_->blocker = nullptr;
}

}  // namespace test_support
