// An instance's output levels published for the settings page while it
// follows the store (live_levels.h): the audio thread hands each new
// measurement over through a lock-free slot, and the instance's worker (the
// store follower's thread, or the host's worker) writes the record when a
// new one is there, at most about 20 times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "latest_record_slot.h"
#include "level_meter.h"
#include "live_levels.h"

namespace eq_plugin {

class PublishedLevels {
 public:
  // `source` names the instance for the page ("LV2 eq10_stereo"); `rateHz`
  // is the rate the levels are measured at, 0 when the meter cannot read it
  // (then nothing is ever offered).
  PublishedLevels(const char* source, std::int32_t rateHz);

  // Audio thread: the newest levels, band 0 first. No allocation, lock or
  // system call.
  void Offer(const std::int32_t* levels) {
    Measured measured;
    std::memcpy(measured.Levels, levels, sizeof measured.Levels);
    slot_.Publish(measured);
  }

  // The worker: writes the newest levels offered, when any came since.
  void PublishNew();

  // Not the audio thread (deactivate): removes the record, so that the page
  // stops showing it at once.
  void Withdraw();

 private:
  // Records closer together than this wait for the next poll: an offline
  // host runs many times faster than the audio's own time.
  static constexpr auto kShortestPeriod = std::chrono::milliseconds(40);

  struct Measured {
    std::int32_t Levels[METER_BAND_COUNT];
  };

  const std::int32_t rateHz_;
  LatestRecordSlot<Measured> slot_;
  // The worker and deactivate: a host may deactivate while its worker runs.
  std::mutex mutex_;
  live_levels::Publisher publisher_;
  Measured waiting_{};
  bool anyWaiting_ = false;
  std::chrono::steady_clock::time_point lastWritten_{};
};

}  // namespace eq_plugin
