#include "output_levels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "sample_conversion.h"

namespace eq_plugin {
namespace {

// The meter keeps its scratch array once per copy of it in the process, so
// two of its calls must never overlap, and instances of a plugin may run on
// several audio threads at once. They take turns through this flag, which
// never waits and makes no system call: an instance that finds the meter in
// use measures at its next run instead. One flag per copy of the meter, as
// both are linked into each plugin object.
std::atomic_flag gMeterInUse;

constexpr double kUpdatePeriodS = 0.05;

// Frames the meter reads at a rate: groups of 1, 2 or 4 frames (below, at
// and above 16000 Hz) averaged into at most 256 samples.
std::uint32_t FramesMeasuredAt(std::int32_t rateHz) {
  if (rateHz < 16000) return 256;
  return rateHz == 16000 ? 512 : 1024;
}

}  // namespace

OutputLevels::OutputLevels(double rateHz) {
  const double rounded = std::round(rateHz);
  const bool readable = rounded >= double{METER_MIN_RATE} && rounded <= double{METER_MAX_RATE};
  rateHz_ = readable ? static_cast<std::int32_t>(rounded) : 0;
  framesMeasured_ = FramesMeasuredAt(rateHz_);
  // At least a window: at 16000 to 20480 Hz 50 ms are fewer frames than the
  // meter reads, and updates come a window apart.
  framesPerUpdate_ =
      readable ? std::max(framesMeasured_, static_cast<std::uint32_t>(rounded * kUpdatePeriodS))
               : framesMeasured_;
}

void OutputLevels::Clear() {
  std::memset(history_, 0, sizeof history_);
  std::memset(levels_, 0, sizeof levels_);
  next_ = 0;
  framesSinceUpdate_ = 0;
}

bool OutputLevels::Take(const float* firstChannel, std::uint32_t frames) {
  if (rateHz_ == 0) return false;
  // Only frames that can be among the latest at the next update are kept:
  // none before the last window's worth of the period, and no more than the
  // history holds. It saves most of the conversions.
  const std::uint32_t windowStart = framesPerUpdate_ - framesMeasured_;
  std::uint32_t first = frames > kHistoryFrames ? frames - kHistoryFrames : 0;
  if (framesSinceUpdate_ < windowStart) {
    first = std::max(first, std::min(frames, windowStart - framesSinceUpdate_));
  }
  for (std::uint32_t i = first; i < frames; ++i) {
    history_[next_] = FloatToSample(firstChannel[i]);
    next_ = (next_ + 1) % kHistoryFrames;
  }
  const std::uint64_t since = std::uint64_t{framesSinceUpdate_} + frames;
  if (since < framesPerUpdate_) {
    framesSinceUpdate_ = static_cast<std::uint32_t>(since);
    return false;
  }
  if (gMeterInUse.test_and_set(std::memory_order_acquire)) {
    framesSinceUpdate_ = framesPerUpdate_;  // due still, at the next run
    return false;
  }
  for (std::uint32_t i = 0, from = (next_ + kHistoryFrames - framesMeasured_) % kHistoryFrames;
       i < framesMeasured_; ++i, from = (from + 1) % kHistoryFrames) {
    window_[i] = history_[from];
  }
  tuGetWavFreqBand(window_, static_cast<std::int32_t>(framesMeasured_ * sizeof(std::int16_t)), 1,
                   rateHz_, levels_);
  gMeterInUse.clear(std::memory_order_release);
  // What is left over counts towards the next update, so that updates come
  // every 50 ms on average and do not keep in step with the host's blocks: a
  // steady tone is caught at many phases of the meter's cosines.
  framesSinceUpdate_ = static_cast<std::uint32_t>(since % framesPerUpdate_);
  return true;
}

}  // namespace eq_plugin
