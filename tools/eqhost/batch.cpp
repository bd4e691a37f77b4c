#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "command_line.h"
#include "host_loop.h"
#include "interruption.h"
#include "quoted_input.h"

extern char** environ;

namespace eqhost {
namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitOk;
using eq_tools::kExitRefused;
using eq_tools::Report;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 30;

// One file of the batch.
struct Job {
  std::string Input, Output;
  enum class State {
    kWaiting,
    kSkipped,
    kRunning,
    kWritten,
    kFailed,
    kUnfinished
  } Outcome = State::kWaiting;
  pid_t Process = -1;
  int Errors = -1;      // the read end of the run's standard error
  std::string Pending;  // what it said after its last full line
};

// The name a file is written under: what follows its last slash.
std::string NameOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// This program, to start again for each file.
std::string OwnProgram() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || length == PATH_MAX) return "";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// A line that a run wrote, passed on: the runs' messages begin with their
// input's name (or a note with it), but not their notes about the settings,
// which get it put in front, so that every line says which file it is about.
// The name as the run's messages show it, control characters escaped.
void PassOn(const Job& job, const std::string& line) {
  const std::string own = std::string(kProgram) + ": ";
  const std::string input = eq_tools::ShownText(job.Input);
  if (!line.starts_with(own) || line.starts_with(own + input + ": ") ||
      line.starts_with(own + "note: " + input + ": ")) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    std::fprintf(stderr, "%s%s: %s\n", own.c_str(), input.c_str(), line.c_str() + own.size());
  }
}

class Batch {
 public:
  Batch(const BatchSettings& settings, std::vector<Job> jobs)
      : settings_(settings), jobs_(std::move(jobs)), live_(isatty(STDERR_FILENO) == 1) {}

  int Run();

 private:
  bool Start(Job& job);
  void Collect(Job& job);
  void Read(Job& job);
  void Say(const Job& job, const std::string& line);
  void Draw(bool force);
  std::string Summary() const;
  std::size_t Count(Job::State state) const {
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [state](const Job& job) { return job.Outcome == state; }));
  }

  const BatchSettings& settings_;
  std::vector<Job> jobs_;
  std::string program_;
  bool live_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

bool Batch::Start(Job& job) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    Report(kProgram, job.Input, std::string("cannot start its run: ") + std::strerror(errno));
    return false;
  }
  // Options first, and the names after "--", so that no file name is taken for one.
  std::vector<std::string> arguments = {program_};
  arguments.insert(arguments.end(), settings_.Options.begin(), settings_.Options.end());
  arguments.insert(arguments.end(), {"--", job.Input, job.Output});
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  const int error =
      posix_spawn(&job.Process, program_.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    Report(kProgram, job.Input, std::string("cannot start its run: ") + std::strerror(error));
    return false;
  }
  job.Errors = ends[0];
  job.Outcome = Job::State::kRunning;
  return true;
}

void Batch::Say(const Job& job, const std::string& line) {
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  PassOn(job, line);
  drawn_ = false;
  Draw(true);
}

void Batch::Read(Job& job) {
  char buffer[4096];
  const ssize_t got = read(job.Errors, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    Collect(job);
    return;
  }
  job.Pending.append(buffer, static_cast<std::size_t>(got));
  for (auto end = job.Pending.find('\n'); end != std::string::npos; end = job.Pending.find('\n')) {
    Say(job, job.Pending.substr(0, end));
    job.Pending.erase(0, end + 1);
  }
}

// The run has closed its standard error: it is ending.
void Batch::Collect(Job& job) {
  if (!job.Pending.empty()) Say(job, job.Pending);
  job.Pending.clear();
  close(job.Errors);
  job.Errors = -1;
  int status = 0;
  while (waitpid(job.Process, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    job.Outcome = Job::State::kWritten;
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == Interruption()) {
    job.Outcome = Job::State::kUnfinished;  // stopped with the batch, its output as it was
  } else {
    job.Outcome = Job::State::kFailed;
    if (WIFSIGNALED(status)) {
      Say(job, std::string(kProgram) + ": " + eq_tools::ShownText(job.Input) +
                   ": its run ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   strsignal(WTERMSIG(status)) + ")");
    }
  }
  Draw(true);
}

void Batch::Draw(bool force) {
  if (!live_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const std::size_t total = jobs_.size() - Count(Job::State::kSkipped);
  const std::size_t done =
      Count(Job::State::kWritten) + Count(Job::State::kFailed) + Count(Job::State::kUnfinished);
  const std::size_t cells = total > 0 ? done * kBarCells / total : kBarCells;
  std::string bar(cells, '#');
  bar.resize(kBarCells, '.');
  std::fprintf(stderr, "\r[%s] %zu of %zu files, %zu running", bar.c_str(), done, total,
               Count(Job::State::kRunning));
  if (const std::size_t failed = Count(Job::State::kFailed); failed > 0) {
    std::fprintf(stderr, ", %zu failed", failed);
  }
  std::fputs("\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = true;
}

std::string Batch::Summary() const {
  std::string text = std::to_string(Count(Job::State::kWritten)) + " written";
  if (const std::size_t skipped = Count(Job::State::kSkipped); skipped > 0) {
    text += ", " + std::to_string(skipped) + " skipped (already there; --force replaces them)";
  }
  if (const std::size_t unfinished = Count(Job::State::kUnfinished) + Count(Job::State::kWaiting);
      unfinished > 0) {
    text += ", " + std::to_string(unfinished) + " not done";
  }
  if (const std::size_t failed = Count(Job::State::kFailed); failed > 0) {
    text += ", " + std::to_string(failed) + " failed:";
    for (const Job& job : jobs_) {
      if (job.Outcome == Job::State::kFailed) text += " " + job.Input;
    }
  }
  return text;
}

int Batch::Run() {
  program_ = OwnProgram();
  if (program_.empty()) {
    Report(kProgram, "cannot find its own program to run for each file");
    return kExitFailure;
  }
  WatchForInterruptions();
  std::size_t next = 0;
  bool forwarded = false;
  for (;;) {
    const int signalNumber = Interruption();
    while (signalNumber == 0 && next < jobs_.size() &&
           Count(Job::State::kRunning) < static_cast<std::size_t>(settings_.Jobs)) {
      Job& job = jobs_[next++];
      if (job.Outcome == Job::State::kWaiting && !Start(job)) job.Outcome = Job::State::kFailed;
    }
    // A stop signal sent to this process alone goes on to the runs, which
    // then remove their unfinished outputs.
    if (signalNumber != 0 && !forwarded) {
      for (const Job& job : jobs_) {
        if (job.Outcome == Job::State::kRunning) kill(job.Process, signalNumber);
      }
      forwarded = true;
    }
    std::vector<pollfd> fds;
    std::vector<Job*> running;
    for (Job& job : jobs_) {
      if (job.Outcome != Job::State::kRunning) continue;
      fds.push_back({job.Errors, POLLIN, 0});
      running.push_back(&job);
    }
    if (running.empty() && (signalNumber != 0 || next >= jobs_.size())) break;
    Draw(false);
    if (signalNumber == 0) {
      WaitForAny(fds.data(), fds.size(), std::chrono::steady_clock::now() + kRedrawInterval);
    } else if (poll(fds.data(), fds.size(), static_cast<int>(kRedrawInterval.count())) < 0 &&
               errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) Read(*running[i]);
    }
  }
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  Report(kProgram, settings_.OutputDir, Summary());
  if (const int signalNumber = Interruption(); signalNumber != 0) EndBySignal(signalNumber);
  return Count(Job::State::kFailed) > 0 ? kExitFailure : kExitOk;
}

}  // namespace

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int RunBatch(const BatchSettings& settings) {
  // Each input's output, checked before any work: none from standard
  // input, and no two to one name, which would overwrite each other.
  std::vector<Job> jobs;
  std::map<std::string, std::string> takenBy;
  bool refused = false;
  std::string folder = settings.OutputDir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const std::string& input : settings.Inputs) {
    const std::string name = NameOf(input);
    if (input == "-" || name.empty() || name == "." || name == ".." || name == "/") {
      Report(kProgram, input,
             input == "-" ? "standard input has no name to write it under in --output-dir"
                          : "has no file name to write it under in --output-dir");
      refused = true;
      continue;
    }
    const std::string output = (folder == "/" ? "" : folder) + "/" + name;
    if (const auto [taken, added] = takenBy.emplace(name, input); !added) {
      Report(kProgram, output,
             "both " + taken->second + " and " + input +
                 " would be written to it; run them apart, or rename one");
      refused = true;
      continue;
    }
    Job job;
    job.Input = input;
    job.Output = output;
    jobs.push_back(std::move(job));
  }
  if (refused) return kExitRefused;

  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    if (errno != ENOENT || mkdir(folder.c_str(), 0777) != 0) {
      Report(kProgram, settings.OutputDir,
             std::string("cannot make the folder: ") + std::strerror(errno));
      return kExitFailure;
    }
  } else if (!S_ISDIR(status.st_mode)) {
    Report(kProgram, settings.OutputDir, "is not a folder");
    return kExitFailure;
  }
  if (!settings.Force) {
    for (Job& job : jobs) {
      struct stat existing {};
      if (lstat(job.Output.c_str(), &existing) == 0) job.Outcome = Job::State::kSkipped;
    }
  }
  return Batch(settings, std::move(jobs)).Run();
}

}  // namespace eqhost
