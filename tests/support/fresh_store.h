// The settings store a test starts from: no key, no value, no signal raised;
// emptied again when the test ends. On POSIX a private temporary store, on
// Windows the current user's settings key, deleted before and after.
#pragma once

#include <memory>

namespace test_support {

class FreshStore {
 public:
  FreshStore();
  ~FreshStore();
  FreshStore(const FreshStore&) = delete;
  FreshStore& operator=(const FreshStore&) = delete;

  // While blocked, the change signal can be neither created nor opened.
  void BlockChangeSignal();
  void UnblockChangeSignal();

 private:
  struct Backing;
  std::unique_ptr<Backing> backing_;
};

}  // namespace test_support
