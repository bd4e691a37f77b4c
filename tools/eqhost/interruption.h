// eqhost's interruptions. SIGINT, SIGTERM and SIGHUP only note that the run
// is to stop; the host loop sees the note between blocks (and while it waits
// for --step or --realtime), the output being written is removed, and the
// process then ends by that same signal, so that its exit status tells it.
// A signal the program was started with ignored (nohup, a background job)
// stays ignored. SIGPIPE is ignored: standard output is only the meter's,
// and a reader that goes away must not end the equalizing.
#pragma once

#include <poll.h>

#include <chrono>

namespace eqhost {

// Installs the handlers; before the output's temporary file exists.
void WatchForInterruptions();

// The signal that asked the run to stop, or 0.
int Interruption();

// Whether SIGPIPE was ignored when the program started (WatchForInterruptions
// ignores it from then on, for the meter's sake).
bool PipeSignalWasIgnored();

// Waits until `fd` has something to read (or has ended): true; false when an
// interruption came first.
bool WaitForInput(int fd);

// Waits until `deadline`: true; false when an interruption came first.
bool SleepUntil(std::chrono::steady_clock::time_point deadline);

// Waits until one of `fds` is ready or `deadline` passes: true; false when
// an interruption came first.
bool WaitForAny(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point deadline);

// Ends the process by `signalNumber` with that signal's default action.
[[noreturn]] void EndBySignal(int signalNumber);

}  // namespace eqhost
