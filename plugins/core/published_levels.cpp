#include "published_levels.h"

namespace eq_plugin {

PublishedLevels::PublishedLevels(const char* source, std::int32_t rateHz)
    : rateHz_(rateHz), publisher_(source) {}

void PublishedLevels::PublishNew() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Taken at once, so that the slot's newest is what waits.
  anyWaiting_ = slot_.Take(&waiting_) || anyWaiting_;
  if (!anyWaiting_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastWritten_ < kShortestPeriod) return;
  lastWritten_ = now;
  anyWaiting_ = false;
  // A record that cannot be written is tried again with the next levels.
  publisher_.Publish(waiting_.Levels, rateHz_);
}

void PublishedLevels::Withdraw() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // What was measured before is not the output of a new start.
  slot_.Take(&waiting_);
  anyWaiting_ = false;
  publisher_.Withdraw();
}

}  // namespace eq_plugin
