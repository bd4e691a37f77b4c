#include "interruption.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace eqhost {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// All that the handler touches.
volatile std::sig_atomic_t PendingSignal = 0;

bool PipeSignalIgnored = false;

void NoteInterruption(int signalNumber) {
  PendingSignal = signalNumber;
}

// Waits in ppoll for `fds` or until `deadline`, whichever comes first. The
// stop signals are blocked except inside ppoll itself, so one that arrives
// just before the wait cannot be missed by it. True unless interrupted.
bool Wait(pollfd* fds, nfds_t count, const std::chrono::steady_clock::time_point* deadline) {
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  for (const int signalNumber : kStopSignals) sigaddset(&stopSignals, signalNumber);
  sigprocmask(SIG_BLOCK, &stopSignals, &previous);
  while (PendingSignal == 0) {
    timespec left{};
    if (deadline != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) break;
      const auto nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count();
      left.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      left.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    const int ready = ppoll(fds, count, deadline != nullptr ? &left : nullptr, &previous);
    // Ready, or an error that the read after it will report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return PendingSignal == 0;
}

}  // namespace

void WatchForInterruptions() {
  for (const int signalNumber : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = NoteInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read that blocks (IN a FIFO) ends, and the loop sees
    // the note.
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
  }
  struct sigaction pipe {};
  PipeSignalIgnored = sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_IGN;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int Interruption() {
  return PendingSignal;
}

bool PipeSignalWasIgnored() {
  return PipeSignalIgnored;
}

bool WaitForInput(int fd) {
  pollfd input{fd, POLLIN, 0};
  return Wait(&input, 1, nullptr);
}

bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
  return Wait(nullptr, 0, &deadline);
}

bool WaitForAny(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point deadline) {
  return Wait(fds, count, &deadline);
}

void EndBySignal(int signalNumber) {
  std::fflush(stdout);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  std::_Exit(128 + signalNumber);  // not reached: the default action ends the process
}

}  // namespace eqhost
