// The settings programs' change lock, on every system: a second holder waits
// until the first gives it up. Two holders in one process exclude each other
// as two processes do (a flock of its own open file, a named mutex).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fresh_store.h"
#include "settings_writer.h"

namespace {

using namespace std::chrono_literals;

TEST(ChangeLock, ASecondHolderWaitsUntilTheFirstReleasesIt) {
  const test_support::FreshStore store;
  settings_writer::ChangeLock first;
  ASSERT_EQ(first.Acquire(), 0);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(first.Acquire(), 0);  // held already: nothing more to take

  std::atomic<bool> secondHeld{false};
  int secondResult = -1;
  std::thread other([&] {
    settings_writer::ChangeLock second;
    secondResult = second.Acquire();
    secondHeld = second.Held();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(secondHeld) << "the second holder did not wait";
  first.Release();
  EXPECT_FALSE(first.Held());
  other.join();
  EXPECT_EQ(secondResult, 0);
  EXPECT_TRUE(secondHeld);

  // Given up, it can be taken again.
  EXPECT_EQ(first.Acquire(), 0);
}

}  // namespace
