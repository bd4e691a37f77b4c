// What every soak against the live settings program shares: for how long it
// runs and the store it runs on.
#pragma once

#if defined(_WIN32)
#include "fresh_store.h"
#else
#include "temp_store.h"
#endif

namespace test_support {

// EQ_SOAK_SECONDS when it is a positive number; by default 3, and 2 in the
// Windows suite, whose writes go through Wine's registry.
int SoakSeconds();

// On POSIX, in memory where the system has a memory file system: the
// writer's flushes are then no wait, and it writes as fast as it computes.
class SoakStore {
 public:
  SoakStore();

 private:
#if defined(_WIN32)
  FreshStore store_;
#else
  TempStore store_;
#endif
};

}  // namespace test_support
