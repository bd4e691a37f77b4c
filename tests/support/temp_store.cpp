#include "temp_store.h"

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "fresh_store.h"
#include "settings_writer.h"

namespace test_support {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

}  // namespace

TempStore::TempStore(const std::string& parent) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = parent.empty() ? std::string(tmp && *tmp ? tmp : "/tmp") : parent;
  std::string pattern = folder + "/eq-store-XXXXXX";
  Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  home_ = pattern;
  // Not the session's own: what a test's players publish stays the test's.
  pattern = folder + "/eq-runtime-XXXXXX";
  Require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
  runtime_ = pattern;
  for (auto [name, value, previous, had] :
       {std::tuple{"EQ_HOME", &home_, &previousHome_, &hadPreviousHome_},
        std::tuple{"XDG_RUNTIME_DIR", &runtime_, &previousRuntime_, &hadPreviousRuntime_}}) {
    if (const char* before = std::getenv(name)) {
      *had = true;
      *previous = before;
    }
    setenv(name, value->c_str(), 1);
  }
}

TempStore::~TempStore() {
  for (auto [name, folder, previous, had] :
       {std::tuple{"EQ_HOME", &home_, &previousHome_, hadPreviousHome_},
        std::tuple{"XDG_RUNTIME_DIR", &runtime_, &previousRuntime_, hadPreviousRuntime_}}) {
    nftw(folder->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (had) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

int RunInOtherProcess(const std::function<int()>& work) {
  const pid_t child = fork();
  Require(child >= 0, "fork failed");
  if (child == 0) _exit(work());
  int status = 0;
  Require(waitpid(child, &status, 0) == child, "waitpid failed");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunChecksInOtherProcess(const std::function<std::string()>& checks) {
  int report[2];
  Require(pipe(report) == 0, "pipe failed");
  const pid_t child = fork();
  Require(child >= 0, "fork failed");
  if (child == 0) {
    close(report[0]);
    std::string failure;
    try {
      failure = checks();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    for (std::size_t done = 0; done < failure.size();) {
      const ssize_t written = write(report[1], failure.data() + done, failure.size() - done);
      if (written <= 0) _exit(1);
      done += static_cast<std::size_t>(written);
    }
    _exit(0);  // nothing of the test program's own clean-up runs in the child
  }
  close(report[1]);
  std::string failure;
  char chunk[256];
  for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    failure.append(chunk, static_cast<std::size_t>(got));
  }
  close(report[0]);
  int status = 0;
  Require(waitpid(child, &status, 0) == child, "waitpid failed");
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WEXITSTATUS(status) != 0) return "exited with " + std::to_string(WEXITSTATUS(status));
  return failure;
}

void StoreValueFromOtherProcess(const std::vector<std::uint8_t>& bytes) {
  const int status = RunInOtherProcess(
      [&] { return settings_writer::WriteSettingsValue(bytes.data(), bytes.size()); });
  Require(status == 0, "writing the settings value failed: " + std::to_string(status));
}

void RaiseSignalFromOtherProcess(int times) {
  const int status = RunInOtherProcess([times] {
    for (int i = 0; i < times; ++i) {
      if (const int error = settings_writer::RaiseChangeSignal(); error != 0) return error;
    }
    return 0;
  });
  Require(status == 0, "raising the change signal failed: " + std::to_string(status));
}

// The file store keeps a raise after the writer has ended, so nothing needs
// to stay running.
struct SignalHeldByOtherProcess::Holder {};

SignalHeldByOtherProcess::SignalHeldByOtherProcess(int raises) {
  RaiseSignalFromOtherProcess(raises);
}

SignalHeldByOtherProcess::~SignalHeldByOtherProcess() = default;

struct FreshStore::Backing {
  TempStore store;
  std::string EventsDirectory() const { return store.Home() + "/events"; }
};

FreshStore::FreshStore() : backing_(std::make_unique<Backing>()) {}

FreshStore::~FreshStore() = default;

// A file where the events directory belongs: the signal can be neither
// created nor opened.
void FreshStore::BlockChangeSignal() {
  WriteFile(backing_->EventsDirectory(), {});
}

void FreshStore::UnblockChangeSignal() {
  Require(std::remove(backing_->EventsDirectory().c_str()) == 0, "cannot unblock the signal");
}

std::uint32_t TempStore::SignalWord() const {
  if (access(EventPath().c_str(), F_OK) != 0) return 0;
  const std::vector<std::uint8_t> bytes = ReadFile(EventPath());
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data(), std::min<std::size_t>(4, bytes.size()));
  return word;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Require(in.good(), "cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "cannot write " + path);
}

}  // namespace test_support
