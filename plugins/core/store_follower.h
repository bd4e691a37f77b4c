// Follows the per-user settings store for a plugin instance, away from the
// audio thread. A poll never consumes the change signal, which belongs to
// whoever else polls it (a player's engine, another plugin instance): it
// only looks at the signal's word, reads the value whenever the word is up,
// and reads it anyway every kReadEveryPolls polls, so that a raise consumed
// by someone else is picked up too. A record
// that differs from the last one handed over goes to the audio thread
// through a lock-free slot; one that cannot be read changes nothing.
//
// While it follows, each poll also writes the instance's output levels for
// the settings page when new ones are there (PublishedLevels).
//
// Polls run either on a thread of the follower's own (Start/Stop) or in the
// host's worker (PollOnce from there); never both at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "equalizer.h"
#include "latest_record_slot.h"
#include "published_levels.h"

namespace eq_plugin {

class StoreFollower {
 public:
  // The own thread's period, and how many polls pass before an unprompted read.
  static constexpr std::uint32_t kPollPeriodMs = 25;
  static constexpr std::uint32_t kReadEveryPolls = 8;

  // `levels`, when given, is published by the polls while the instance follows.
  explicit StoreFollower(PublishedLevels* levels = nullptr);
  ~StoreFollower();
  StoreFollower(const StoreFollower&) = delete;
  StoreFollower& operator=(const StoreFollower&) = delete;

  // Audio thread: whether the instance follows the store now. While it does
  // not, polls do nothing; when it starts again the next poll reads at once.
  void SetFollowing(bool following) {
    if (following && !following_.load(std::memory_order_relaxed)) {
      started_.store(true, std::memory_order_relaxed);
    }
    following_.store(following, std::memory_order_relaxed);
  }

  // Audio thread: the newest record read from the store since the last call.
  bool TakeRecord(EQ_Settings* record) { return slot_.Take(record); }

  // Worker side: one poll.
  void PollOnce();

  // Reads the value at once, following or not, for the record to be ready
  // before the first run: an offline host runs a whole file in less time than
  // a poll period. Only where no poll can run (activate).
  void ReadNow();

  // Starts and stops the own thread. A thread that cannot be started leaves
  // the instance with the settings it has.
  void Start();
  void Stop();

 private:
  static void* ThreadMain(void* self);
  void ReadAndPublish();

  LatestRecordSlot<EQ_Settings> slot_;
  PublishedLevels* const levels_;
  std::atomic<bool> following_{false};  // written by the audio thread only
  std::atomic<bool> started_{false};    // following began since the last poll

  // Worker side only.
  std::uint32_t pollsSinceRead_ = 0;
  bool anyPublished_ = false;
  EQ_Settings readCopy_{};   // filled by each read, as the engine fills its copy
  EQ_Settings published_{};  // the last record handed over

  // The own thread and its stop request; never touched by the audio thread.
  pthread_t thread_{};
  bool threadRunning_ = false;
  pthread_mutex_t stopMutex_;
  pthread_cond_t stopCondition_;
  bool stopRequested_ = false;
};

}  // namespace eq_plugin
