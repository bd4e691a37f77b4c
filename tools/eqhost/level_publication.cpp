#include "level_publication.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace eqhost {
namespace {

// Frames the meter reads at a rate: groups of 1, 2 or 4 frames (below, at
// and above 16000 Hz) averaged into at most 256 samples.
std::int64_t FramesMeasuredAt(std::int32_t rateHz) {
  if (rateHz < 16000) return 256;
  return rateHz == 16000 ? 512 : 1024;
}

}  // namespace

LevelPublication::LevelPublication(const std::string& source, std::int32_t rateHz)
    : rateHz_(rateHz),
      readable_(rateHz >= METER_MIN_RATE && rateHz <= METER_MAX_RATE),
      framesMeasured_(FramesMeasuredAt(rateHz)),
      publisher_(source.c_str()) {
  if (!readable_) return;
  // The stop signals are the host loop's to see; this thread takes none.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    writer_ = std::thread(&LevelPublication::WriterMain, this);
  } catch (const std::system_error&) {
    // Without a thread the run goes on unpublished.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

LevelPublication::~LevelPublication() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  // The publisher, destroyed next, withdraws the record.
}

void LevelPublication::Take(const std::int16_t* samples, std::int64_t frames,
                            std::int32_t channels) {
  if (!writer_.joinable()) return;
  // Only the frames that can be among the latest are kept.
  for (std::int64_t frame = std::max<std::int64_t>(0, frames - framesMeasured_); frame < frames;
       ++frame) {
    history_[next_] = samples[frame * channels];
    next_ = (next_ + 1) % kHistoryFrames;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < due_) return;
  // Every period on average, whatever the blocks' length; a run that fell
  // behind (a stalled output) starts afresh rather than catching up.
  due_ = now - due_ > kUpdatePeriod ? now + kUpdatePeriod : due_ + kUpdatePeriod;
  for (std::int64_t i = 0, from = (next_ + kHistoryFrames - framesMeasured_) % kHistoryFrames;
       i < framesMeasured_; ++i, from = (from + 1) % kHistoryFrames) {
    window_[i] = history_[from];
  }
  std::int32_t levels[METER_BAND_COUNT];
  if (tuGetWavFreqBand(window_, static_cast<std::int32_t>(framesMeasured_ * 2), 1, rateHz_,
                       levels) != 0) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(pending_, levels, sizeof pending_);
    fresh_ = true;
  }
  wake_.notify_one();
}

void LevelPublication::WriterMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || fresh_; });
    if (stopping_) return;
    std::int32_t levels[METER_BAND_COUNT];
    std::memcpy(levels, pending_, sizeof levels);
    fresh_ = false;
    lock.unlock();
    // A record that cannot be written is tried again with the next levels.
    publisher_.Publish(levels, rateHz_);
    lock.lock();
  }
}

}  // namespace eqhost
