// The level meter's ten levels of what an instance outputs, for hosts that
// show them: every 50 ms of audio, the meter's analysis of the latest frames
// of the first output channel (the meter reads the first channel only).
// Rates the meter cannot read (outside 8000..48000 Hz) show 0.
#pragma once

#include <cstdint>

#include "level_meter.h"

namespace eq_plugin {

class OutputLevels {
 public:
  explicit OutputLevels(double rateHz);

  // Forgets the frames and levels so far, as at the start of a stream.
  void Clear();

  // Keeps the latest frames of `firstChannel` and measures them when an
  // update is due: true when it did. Called from run(): no allocation, lock
  // or system call.
  bool Take(const float* firstChannel, std::uint32_t frames);

  // Band 0 (lowest) first, each 0 to METER_MAX_LEVEL.
  const std::int32_t* Levels() const { return levels_; }

  // The rate the levels are measured at, 0 when the meter cannot read it.
  std::int32_t RateHz() const { return rateHz_; }

 private:
  // The most the meter reads in one call, and so the history kept.
  static constexpr std::uint32_t kHistoryFrames = 1024;

  std::int32_t rateHz_;            // 0 when the meter cannot read the rate
  std::uint32_t framesMeasured_;   // what the meter reads at that rate
  std::uint32_t framesPerUpdate_;  // 50 ms
  std::uint32_t framesSinceUpdate_ = 0;
  std::uint32_t next_ = 0;  // where the next frame goes in the history, a ring
  std::int16_t history_[kHistoryFrames]{};
  std::int16_t window_[kHistoryFrames]{};  // the latest frames in order, for the meter
  std::int32_t levels_[METER_BAND_COUNT]{};
};

}  // namespace eq_plugin
