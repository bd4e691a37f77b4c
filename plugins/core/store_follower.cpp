#include "store_follower.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "settings_store.h"
#include "store_files.h"

namespace eq_plugin {
namespace {

timespec MonotonicDeadline(std::uint32_t afterMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<long>(afterMs) * 1000000L;
  deadline.tv_sec += deadline.tv_nsec / 1000000000L;
  deadline.tv_nsec %= 1000000000L;
  return deadline;
}

}  // namespace

StoreFollower::StoreFollower(PublishedLevels* levels) : levels_(levels) {
  pthread_mutex_init(&stopMutex_, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&stopCondition_, &attributes);
  pthread_condattr_destroy(&attributes);
}

StoreFollower::~StoreFollower() {
  Stop();
  pthread_cond_destroy(&stopCondition_);
  pthread_mutex_destroy(&stopMutex_);
}

void StoreFollower::PollOnce() {
  // Polls may stop while the instance does not follow (the host's worker is
  // asked only then), so a new start is flagged by the audio thread.
  const bool startedFollowing = started_.exchange(false, std::memory_order_relaxed);
  if (!following_.load(std::memory_order_relaxed)) return;
  if (levels_ != nullptr) levels_->PublishNew();

  // A raise still up has not been consumed: no engine is polling, so the
  // value is read at every poll until one does.
  bool raised = false;
  posix_store::PeekEventFile(EQ_CHANGE_SIGNAL_NAME, &raised);
  if (!startedFollowing && !raised && ++pollsSinceRead_ < kReadEveryPolls) return;
  ReadAndPublish();
}

void StoreFollower::ReadNow() {
  ReadAndPublish();
}

void StoreFollower::ReadAndPublish() {
  pollsSinceRead_ = 0;
  // A value that cannot be read leaves the settings in force, as in the engine.
  if (!ReadSettings(readCopy_)) return;
  if (anyPublished_ && std::memcmp(&readCopy_, &published_, sizeof published_) == 0) return;
  published_ = readCopy_;
  anyPublished_ = true;
  slot_.Publish(published_);
}

void StoreFollower::Start() {
  if (threadRunning_) return;
  stopRequested_ = false;
  // The host's signals stay with the host's threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  threadRunning_ = pthread_create(&thread_, nullptr, &StoreFollower::ThreadMain, this) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void StoreFollower::Stop() {
  if (!threadRunning_) return;
  pthread_mutex_lock(&stopMutex_);
  stopRequested_ = true;
  pthread_cond_signal(&stopCondition_);
  pthread_mutex_unlock(&stopMutex_);
  pthread_join(thread_, nullptr);
  threadRunning_ = false;
}

void* StoreFollower::ThreadMain(void* self) {
  auto& follower = *static_cast<StoreFollower*>(self);
  pthread_mutex_lock(&follower.stopMutex_);
  while (!follower.stopRequested_) {
    pthread_mutex_unlock(&follower.stopMutex_);
    follower.PollOnce();
    pthread_mutex_lock(&follower.stopMutex_);
    const timespec deadline = MonotonicDeadline(kPollPeriodMs);
    while (!follower.stopRequested_ &&
           pthread_cond_timedwait(&follower.stopCondition_, &follower.stopMutex_, &deadline) !=
               ETIMEDOUT) {
    }
  }
  pthread_mutex_unlock(&follower.stopMutex_);
  return nullptr;
}

}  // namespace eq_plugin
