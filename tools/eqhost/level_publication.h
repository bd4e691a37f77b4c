// eqhost's publication of its output's meter levels for the settings page
// (live_levels.h): the meter's ten levels of the latest frames of the first
// channel, measured in the host loop about 20 times a second (the loop's
// own meter calls, which never overlap --meter's), and written by a thread
// of its own, so that the loop never waits for the file system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "level_meter.h"
#include "live_levels.h"

namespace eqhost {

class LevelPublication {
 public:
  // `source` names the run for the page. At a rate the meter cannot read
  // (outside 8000 to 48000 Hz) nothing is published.
  LevelPublication(const std::string& source, std::int32_t rateHz);
  // Stops the thread and withdraws the record: the page stops showing it at once.
  ~LevelPublication();
  LevelPublication(const LevelPublication&) = delete;
  LevelPublication& operator=(const LevelPublication&) = delete;

  // The output of one block, interleaved; measured when an update is due.
  void Take(const std::int16_t* samples, std::int64_t frames, std::int32_t channels);

 private:
  static constexpr std::int64_t kHistoryFrames = 1024;  // the most the meter reads
  static constexpr auto kUpdatePeriod = std::chrono::milliseconds(50);

  void WriterMain();

  const std::int32_t rateHz_;
  const bool readable_;
  std::int64_t framesMeasured_;  // what the meter reads at this rate
  std::int64_t next_ = 0;        // where the next frame goes in the history, a ring
  std::int16_t history_[kHistoryFrames] = {};
  std::int16_t window_[kHistoryFrames] = {};
  std::chrono::steady_clock::time_point due_{};

  live_levels::Publisher publisher_;  // the writer thread's
  std::mutex mutex_;
  std::condition_variable wake_;
  std::int32_t pending_[METER_BAND_COUNT] = {};  // under mutex_, with the two below
  bool fresh_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace eqhost
