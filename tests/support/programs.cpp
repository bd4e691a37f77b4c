#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what + ": " + std::to_string(errno));
}

struct Pipe {
  int Read = -1, Write = -1;
  Pipe() {
    int ends[2];
    Require(pipe2(ends, O_CLOEXEC) == 0, "pipe");
    Read = ends[0];
    Write = ends[1];
  }
};

// Null-terminated pointers to the texts, as exec takes them.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

using SavedActions = std::vector<std::pair<int, struct sigaction>>;

// Ignores the signal in this process, keeping its action in `restore` to be
// put back after the spawn.
void IgnoreForTheSpawn(int signalNumber, SavedActions& restore) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signalNumber, &ignore, &previous);
  restore.emplace_back(signalNumber, previous);
}

// Starts the program with the given descriptors as its 0, 1 and 2. With
// `ignored`, those of SIGINT, SIGTERM, SIGHUP and SIGPIPE that are not in
// `ignored` start with their default action and those that are, ignored.
pid_t Spawn(const std::vector<std::string>& arguments, int in, int out, int err,
            const Launch& launch = {}, const std::vector<int>* ignored = nullptr) {
  std::vector<char*> argv = Pointers(arguments);
  const std::vector<std::string> environment =
      launch.Environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = Pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!launch.Directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.Directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored disposition passes through exec, so the test ignores those
  // signals itself for the moment of the spawn (the tests run on one thread).
  SavedActions restore;
  if (ignored != nullptr) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      if (std::find(ignored->begin(), ignored->end(), signalNumber) == ignored->end()) {
        sigaddset(&defaults, signalNumber);
      } else {
        IgnoreForTheSpawn(signalNumber, restore);
      }
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  // A limit and an ignored disposition pass through exec too: the test takes
  // them itself for the moment of the spawn, as for the signals above.
  rlimit previousLimit{};
  if (launch.FileSizeLimit) {
    Require(getrlimit(RLIMIT_FSIZE, &previousLimit) == 0, "getrlimit");
    rlimit limit = previousLimit;
    limit.rlim_cur = static_cast<rlim_t>(*launch.FileSizeLimit);
    Require(setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
    IgnoreForTheSpawn(SIGXFSZ, restore);
  }
  pid_t child = -1;
  const int error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(),
                                launch.Environment ? envp.data() : environ);
  for (const auto& [signalNumber, previous] : restore) sigaction(signalNumber, &previous, nullptr);
  if (launch.FileSizeLimit) setrlimit(RLIMIT_FSIZE, &previousLimit);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return child;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The exit status, or -1; `signalNumber` gets the signal that ended the
// child, or 0 (the time-out's own SIGKILL counts as not ended by a signal).
int WaitForExit(pid_t child, Clock::time_point deadline, int* signalNumber = nullptr) {
  int status = 0;
  if (signalNumber != nullptr) *signalNumber = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(2000);
  }
  if (signalNumber != nullptr && WIFSIGNALED(status)) *signalNumber = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to the time-out for more from `fd` and appends it to `pending`:
// false when nothing came in time or at its end. At its end, with
// `closeAtEnd`, it is closed and `fd` becomes -1.
bool ReadMore(int& fd, std::string& pending, int timeoutMilliseconds, bool closeAtEnd) {
  if (fd < 0) return false;
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) {
    if (closeAtEnd) {
      close(fd);
      fd = -1;
    }
    return false;
  }
  pending.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input,
                         int timeoutSeconds, const Launch& launch) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  Pipe in, out, err;
  const pid_t child = Spawn(arguments, in.Read, out.Write, err.Write, launch);
  close(in.Read);
  close(out.Write);
  close(err.Write);
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading must not stop the test

  ProgramResult result;
  std::size_t written = 0;
  if (input.empty()) {
    close(in.Write);
    in.Write = -1;
  }
  while (out.Read >= 0 || err.Read >= 0) {
    pollfd fds[3] = {{out.Read, POLLIN, 0}, {err.Read, POLLIN, 0}, {in.Write, POLLOUT, 0}};
    if (poll(fds, 3, MillisecondsLeft(deadline)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        (i == 0 ? out.Read : err.Read) = -1;
      }
    }
    if (fds[2].revents != 0) {
      const ssize_t put = write(in.Write, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put <= 0 || written == input.size()) {
        close(in.Write);
        in.Write = -1;
      }
    }
  }
  for (const int fd : {in.Write, out.Read, err.Read}) {
    if (fd >= 0) close(fd);
  }
  result.Status = WaitForExit(child, deadline);
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const ProgramOptions& options) {
  // The test's own: a program that stops reading must not end the test. The
  // program itself starts with the default (see Spawn).
  signal(SIGPIPE, SIG_IGN);
  Pipe in, err;
  int out = -1;
  if (options.CaptureOutput) {
    Pipe output;
    out = output.Write;
    output_ = output.Read;
  } else {
    out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Require(out >= 0, "open /dev/null");
  }
  child_ = Spawn(arguments, in.Read, out, err.Write, {}, &options.IgnoredSignals);
  close(out);
  close(in.Read);
  close(err.Write);
  input_ = in.Write;
  error_ = err.Read;
}

RunningProgram::~RunningProgram() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  CloseInput();
  CloseOutput();
  if (error_ >= 0) close(error_);
}

bool RunningProgram::ReadMoreErrors(int timeoutMilliseconds) {
  return ReadMore(error_, pending_, timeoutMilliseconds, true);
}

std::string RunningProgram::WaitForErrorLine(const std::string& text, int timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      errors_ += line + "\n";
      if (line.find(text) != std::string::npos) return line;
    }
    if (!ReadMoreErrors(MillisecondsLeft(deadline))) return "";
  }
}

void RunningProgram::WriteInput(const std::string& text) {
  Require(input_ >= 0 && write(input_, text.data(), text.size()) == ssize_t(text.size()),
          "write to the program");
}

void RunningProgram::Signal(int signalNumber) {
  if (child_ > 0) kill(child_, signalNumber);
}

void RunningProgram::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string RunningProgram::ReadOutputLine(int timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (auto end = outputPending_.find('\n'); end == std::string::npos;
       end = outputPending_.find('\n')) {
    // At its end it stays open; CloseOutput closes it.
    if (!ReadMore(output_, outputPending_, MillisecondsLeft(deadline), false)) return "";
  }
  const auto end = outputPending_.find('\n');
  const std::string line = outputPending_.substr(0, end);
  outputPending_.erase(0, end + 1);
  return line;
}

void RunningProgram::CloseOutput() {
  if (output_ >= 0) close(output_);
  output_ = -1;
}

int RunningProgram::Wait(int timeoutSeconds) {
  CloseInput();
  CloseOutput();
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (ReadMoreErrors(MillisecondsLeft(deadline))) {
  }
  errors_ += pending_;
  pending_.clear();
  const int status = WaitForExit(child_, deadline, &endingSignal_);
  child_ = -1;
  return status;
}

std::string ToolPath(const char* name) {
  return std::string(EQ_TOOLS_DIR) + "/" + name;
}

}  // namespace test_support
