#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts the program with the given descriptors as its 0, 1 and 2.
pid_t Spawn(const std::vector<std::string>& arguments, int in, int out, int err,
            const Launch& launch = {}) {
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
  pid_t child = -1;
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(),
                                launch.Environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return child;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int WaitForExit(pid_t child, Clock::time_point deadline) {
  int status = 0;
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) {
  Pipe in, err;
  const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Require(discard >= 0, "open /dev/null");
  child_ = Spawn(arguments, in.Read, discard, err.Write);
  close(discard);
  close(in.Read);
  close(err.Write);
  input_ = in.Write;
  error_ = err.Read;
  signal(SIGPIPE, SIG_IGN);
}

RunningProgram::~RunningProgram() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  CloseInput();
  if (error_ >= 0) close(error_);
}

bool RunningProgram::ReadMoreErrors(int timeoutMilliseconds) {
  if (error_ < 0) return false;
  pollfd fd{error_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMilliseconds) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(error_, buffer, sizeof buffer);
  if (got <= 0) {
    close(error_);
    error_ = -1;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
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

int RunningProgram::Wait(int timeoutSeconds) {
  CloseInput();
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (ReadMoreErrors(MillisecondsLeft(deadline))) {
  }
  errors_ += pending_;
  pending_.clear();
  const int status = WaitForExit(child_, deadline);
  child_ = -1;
  return status;
}

std::string ToolPath(const char* name) {
  return std::string(EQ_TOOLS_DIR) + "/" + name;
}

}  // namespace test_support
