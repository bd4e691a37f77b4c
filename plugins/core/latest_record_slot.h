// Hands records from one producer thread to one consumer without locks:
// settings records from the store worker to the audio thread, and meter
// levels from the audio thread to the worker. Three buffers, of which the
// producer owns one, the consumer one, and the third waits between them under
// an atomic index. Neither side ever waits or allocates; the consumer gets
// the newest record published, older ones are dropped.
#pragma once

#include <atomic>
#include <cstdint>

namespace eq_plugin {

// `Record` is copied plainly: a record of integers, as EQ_Settings.
template <typename Record>
class LatestRecordSlot {
 public:
  // Producer side only.
  void Publish(const Record& record) {
    buffers_[back_] = record;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
  }

  // Consumer side only: true, with the newest record, when one was published
  // since the last call.
  bool Take(Record* record) {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;
    *record = buffers_[front_];
    return true;
  }

 private:
  static constexpr std::uint32_t kIndexMask = 3;
  static constexpr std::uint32_t kFresh = 4;  // the waiting buffer is newer than the consumer's
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

  Record buffers_[3]{};
  std::uint32_t back_ = 0;                // the producer's
  std::atomic<std::uint32_t> middle_{1};  // the waiting one, and kFresh
  std::uint32_t front_ = 2;               // the consumer's
};

}  // namespace eq_plugin
