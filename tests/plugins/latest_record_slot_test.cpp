// The hand-over of settings records from the store worker to the audio
// thread, on two real threads: every record taken is one that was published,
// whole, and newer than the one taken before; the last one published is
// always taken in the end. On x86 weaker orderings would pass this unseen;
// the ThreadSanitizer preset runs it too, and reports a buffer that the
// consumer reads while the producer may still be writing it.
#include "latest_record_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "equalizer.h"

namespace {

// Every word of the record holds n.
EQ_Settings Numbered(std::int32_t n) {
  EQ_Settings record;
  record.Enabled = record.PreampDb = record.Reserved = record.ClampBands = n;
  for (std::int32_t& band : record.BandDb) band = n;
  return record;
}

bool Whole(const EQ_Settings& record) {
  const std::int32_t n = record.Enabled;
  bool whole = record.PreampDb == n && record.Reserved == n && record.ClampBands == n;
  for (const std::int32_t band : record.BandDb) whole = whole && band == n;
  return whole;
}

TEST(LatestRecordSlot, HandsWholeRecordsNewerEachTimeAcrossThreads) {
  constexpr std::int32_t kTakes = 5000;
  eq_plugin::LatestRecordSlot<EQ_Settings> slot;
  EQ_Settings taken{};
  EXPECT_FALSE(slot.Take(&taken)) << "a record before any was published";

  // The producer publishes as fast as it can until the consumer has taken
  // enough, so that the two work on the slot at the same time throughout.
  // Where the two share a core (the others busy), each gives way when the
  // other makes no progress: else they would take turns a time slice apart.
  std::atomic<bool> stop{false};
  std::atomic<std::int32_t> takes{0};
  std::int32_t published = 0;
  std::thread producer([&] {
    std::int32_t takesSeen = 0, sinceTake = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      slot.Publish(Numbered(++published));
      if (const std::int32_t now = takes.load(std::memory_order_relaxed); now != takesSeen) {
        takesSeen = now;
        sinceTake = 0;
      } else if (++sinceTake == 1024) {
        sinceTake = 0;
        std::this_thread::yield();
      }
    }
  });
  std::int32_t last = 0, torn = 0, older = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (takes.load(std::memory_order_relaxed) < kTakes &&
         std::chrono::steady_clock::now() < deadline) {
    if (!slot.Take(&taken)) {
      std::this_thread::yield();
      continue;
    }
    takes.fetch_add(1, std::memory_order_relaxed);
    if (!Whole(taken)) ++torn;
    if (taken.Enabled <= last) ++older;
    last = taken.Enabled;
  }
  stop.store(true, std::memory_order_relaxed);
  producer.join();
  // The newest is still there to take, unless it was taken already.
  if (last != published) {
    ASSERT_TRUE(slot.Take(&taken)) << "the newest record was lost";
    EXPECT_TRUE(Whole(taken));
    EXPECT_EQ(taken.Enabled, published);
  }
  EXPECT_FALSE(slot.Take(&taken)) << "a record was taken twice";
  std::printf("%d of %d records taken\n", takes.load(), published);
  EXPECT_EQ(takes.load(), kTakes) << "too few records went across";
  EXPECT_EQ(torn, 0) << "records taken that mix two published ones";
  EXPECT_EQ(older, 0) << "records taken that were not newer than the one before";
}

}  // namespace
