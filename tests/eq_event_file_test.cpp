// What a settings program or a user's shell may do to the change signal's file
// while an engine holds it: cut it short, grow it, rewrite it, rename another
// file over it, remove it. The engine must go on filtering and follow the file
// that the name leads to. Checks that could crash the host run in a child
// process, so that a crash fails one test and names its signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings_store.h"
#include "settings_writer.h"
#include "store_files.h"
#include "temp_store.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRaised{1, 0, 0, 0};
const Bytes kNotRaised{0, 0, 0, 0};

// Takes a system call's result that a step may ignore (the file may be gone).
void Attempt(long) {}

// Writes `bytes` beside `path` and renames the new file over it.
void ReplaceFile(const std::string& path, const Bytes& bytes) {
  WriteFile(path + ".new", bytes);
  Attempt(std::rename((path + ".new").c_str(), path.c_str()));
}

// What a shell's `printf ... > file` does: truncate, then write.
void RewriteFile(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Attempt(write(fd, bytes.data(), bytes.size()));
  close(fd);
}

// One stereo block of 1000s. With the stored levels all at 0 dB the engine
// returns it halved. Empty when the block came back as `expected`.
std::string CheckBlock(EQ_StreamParams& stream, std::int32_t expected, const std::string& when) {
  std::int16_t input[4] = {1000, 1000, 1000, 1000};
  std::int16_t output[4] = {};
  stream = {input, sizeof input, 0, output, 0, 0, 2, 1};
  const std::int32_t status = EQ_Process(&stream);
  if (status != expected) {
    return when + ": status " + std::to_string(status) + ", expected " + std::to_string(expected);
  }
  if (status == EQ_OK &&
      (stream.OutLength != 8 || std::any_of(output, output + 4, [](auto s) { return s != 500; }))) {
    return when + ": the block did not come back halved";
  }
  return "";
}

// The engine follows a replaced or removed file at the first poll once its
// name check is due; this waits until it is.
void WaitForTheNameCheck() {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(posix_store::kEventNameCheckMilliseconds + 20));
}

EQ_Settings SwitchedOff() {
  EQ_Settings settings = FlatSettings();
  settings.Enabled = 0;
  return settings;
}

class EventFile : public testing::Test {
 protected:
  void TearDown() override { CloseChangeSignal(); }

  std::string EventsDirectory() const { return store_.Home() + "/events"; }

  TempStore store_;
};

// The host's side: open, cut the file to `length` bytes, go on processing, and
// see the next raise once. Runs in a child process.
std::string HostThroughACut(const std::string& eventPath, off_t length) {
  EQ_StreamParams stream{};
  if (EQ_Init(&stream) != EQ_OK) return "EQ_Init failed";
  if (truncate(eventPath.c_str(), length) != 0) return "truncate failed";
  for (const char* when : {"first block after the cut", "second block after the cut"}) {
    if (std::string failure = CheckBlock(stream, EQ_OK, when); !failure.empty()) return failure;
  }
  RaiseSignalFromOtherProcess();
  if (PollSettingsChanged() != 1) return "the raise after the cut was not seen";
  if (PollSettingsChanged() != 0) return "the raise was seen twice";
  if (ReadFile(eventPath) != kNotRaised) return "the file is not one reset word again";
  EQ_UnInit(&stream);
  return "";
}

TEST_F(EventFile, CutShortBetweenBlocksStopsNoBlockAndTheNextRaiseIsSeenOnce) {
  StoreSettingsFromOtherProcess(FlatSettings());
  for (const off_t length : {0, 2}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(RunChecksInOtherProcess([&] { return HostThroughACut(store_.EventPath(), length); }),
              "");
  }
}

TEST_F(EventFile, ReplacedOrRemovedFileIsFollowedToTheFileNowNamed) {
  struct Case {
    const char* what;
    void (*change)(const std::string& eventPath);
    int firstPoll;   // what the first poll once the name check is due reports
    bool recreated;  // the engine makes the file itself (0600, in a 0700 folder)
  };
  const Case cases[] = {
      {"renamed over by a file not raised",
       [](const std::string& path) { ReplaceFile(path, kNotRaised); }, 0, false},
      {"renamed over by a raised file", [](const std::string& path) { ReplaceFile(path, kRaised); },
       1, false},
      {"raised, then renamed over: the raise in the old file counts",
       [](const std::string& path) {
         RaiseSignalFromOtherProcess();
         ReplaceFile(path, kNotRaised);
       },
       1, false},
      {"removed", [](const std::string& path) { Attempt(unlink(path.c_str())); }, 0, true},
      {"removed with its folder",
       [](const std::string& path) {
         std::filesystem::remove_all(std::filesystem::path(path).parent_path());
       },
       0, true},
      {"removed and made again empty",
       [](const std::string& path) {
         Attempt(unlink(path.c_str()));
         WriteFile(path, {});
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(EventsDirectory());  // each case starts from a new file
    ASSERT_TRUE(OpenChangeSignal());
    ASSERT_EQ(PollSettingsChanged(), 0);
    c.change(store_.EventPath());
    WaitForTheNameCheck();
    EXPECT_EQ(PollSettingsChanged(), c.firstPoll);
    if (!std::filesystem::exists(store_.EventPath())) {
      ADD_FAILURE() << "no event file after the poll";
      CloseChangeSignal();
      continue;
    }
    EXPECT_EQ(ReadFile(store_.EventPath()), kNotRaised);
    if (c.recreated) {
      struct stat info {};
      ASSERT_EQ(stat(store_.EventPath().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      ASSERT_EQ(stat(EventsDirectory().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    RaiseSignalFromOtherProcess();
    EXPECT_EQ(PollSettingsChanged(), 1) << "a raise into the file now named";
    EXPECT_EQ(PollSettingsChanged(), 0);
    CloseChangeSignal();
  }
}

// A user's shell may move the events folder, or the whole store, aside; the
// next settings program then makes a new event file where the old one was.
// The engine follows the name to it within one name check, so the change
// written and raised after the move is the one it filters with.
std::string HostThroughAMove(const std::string& movedPath, const std::string& asidePath) {
  EQ_StreamParams stream{};
  if (EQ_Init(&stream) != EQ_OK) return "EQ_Init failed";
  std::string failure = CheckBlock(stream, EQ_OK, "block before the move");
  if (failure.empty() && std::rename(movedPath.c_str(), asidePath.c_str()) != 0) {
    failure = "the move failed";
  }
  if (failure.empty()) failure = CheckBlock(stream, EQ_OK, "block after the move");
  if (failure.empty()) {
    StoreSettingsFromOtherProcess(SwitchedOff());
    RaiseSignalFromOtherProcess();
    WaitForTheNameCheck();
    failure = CheckBlock(stream, EQ_DISABLED, "first block once the name check is due");
  }
  if (failure.empty()) {
    // And it goes on following the file it found: a change back is seen too.
    StoreSettingsFromOtherProcess(FlatSettings());
    RaiseSignalFromOtherProcess();
    failure = CheckBlock(stream, EQ_OK, "block after a second change");
  }
  EQ_UnInit(&stream);
  return failure;
}

TEST_F(EventFile, MovingTheEventsFolderOrTheWholeStoreAsideIsFollowed) {
  const std::string home = store_.Home();
  const struct {
    const char* what;
    std::string moved, aside;
  } cases[] = {
      {"the events folder moved aside", EventsDirectory(), home + "/events.old"},
      {"the event file moved to another name", store_.EventPath(), EventsDirectory() + "/old"},
      {"the whole store moved aside", home, home + ".moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home);
    StoreSettingsFromOtherProcess(FlatSettings());
    EXPECT_EQ(RunChecksInOtherProcess([&] { return HostThroughAMove(c.moved, c.aside); }), "");
    std::filesystem::remove_all(c.aside);
  }
}

TEST_F(EventFile, GrownFileCountsOnlyItsFirstWordAndKeepsItsTail) {
  ASSERT_TRUE(OpenChangeSignal());
  const int fd = open(store_.EventPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Bytes tail(4092, 0xFF);
  ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  close(fd);
  Bytes grown = kNotRaised;
  grown.insert(grown.end(), tail.begin(), tail.end());

  EXPECT_EQ(PollSettingsChanged(), 0);
  struct stat before {};
  ASSERT_EQ(stat(store_.EventPath().c_str(), &before), 0);
  RaiseSignalFromOtherProcess();
  struct stat after {};
  ASSERT_EQ(stat(store_.EventPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the writer must raise in place, not replace";
  EXPECT_EQ(after.st_size, before.st_size) << "the writer must not truncate";
  EXPECT_EQ(PollSettingsChanged(), 1);
  EXPECT_EQ(PollSettingsChanged(), 0);
  EXPECT_EQ(ReadFile(store_.EventPath()), grown) << "only the first word is reset";
}

// The other process's moves in turn, for a bounded time: each is something a
// shell or a careless settings program may do to the file.
void MangleEventFile(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  for (unsigned move = 0; std::chrono::steady_clock::now() < end; ++move) {
    switch (move % 6) {
      case 0:
        Attempt(truncate(path.c_str(), 0));
        break;
      case 1:
        RewriteFile(path, kRaised);
        break;
      case 2:
        Attempt(truncate(path.c_str(), 2));
        break;
      case 3:
        ReplaceFile(path, kNotRaised);
        break;
      case 4:
        Attempt(unlink(path.c_str()));
        break;
      default:
        Attempt(truncate(path.c_str(), 4096));
        break;
    }
  }
}

// The host's side: blocks run while another process mangles the file; after
// that, a value stored without a raise is not taken up, and one raised is.
// Runs in a child process.
std::string HostBesideAMangler(const std::string& eventPath) {
  EQ_StreamParams stream{};
  if (EQ_Init(&stream) != EQ_OK) return "EQ_Init failed";
  const pid_t mangler = fork();
  if (mangler < 0) return "fork failed";
  if (mangler == 0) {
    MangleEventFile(eventPath);
    _exit(0);
  }
  int status = 0;
  long blocks = 0;
  while (waitpid(mangler, &status, WNOHANG) == 0) {
    if (std::string failure = CheckBlock(stream, EQ_OK, "block beside the other process");
        !failure.empty()) {
      kill(mangler, SIGKILL);
      waitpid(mangler, &status, 0);
      return failure + " (" + std::to_string(blocks) + " blocks before)";
    }
    ++blocks;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the other process failed";
  if (blocks == 0) return "no block ran beside the other process";

  // The first block once the name check is due takes up whatever raise the
  // other process left, in the file it held or in the one now named.
  WaitForTheNameCheck();
  std::string failure = CheckBlock(stream, EQ_OK, "first block after");
  if (failure.empty()) {
    StoreSettingsFromOtherProcess(SwitchedOff());
    failure = CheckBlock(stream, EQ_OK, "block after a value stored but not raised");
  }
  if (failure.empty()) {
    RaiseSignalFromOtherProcess();
    failure = CheckBlock(stream, EQ_DISABLED, "block after the raise");
  }
  EQ_UnInit(&stream);
  return failure;
}

TEST_F(EventFile, BlocksFlowWhileAnotherProcessManglesTheFileAndARaiseIsSeenAfter) {
  StoreSettingsFromOtherProcess(FlatSettings());
  EXPECT_EQ(RunChecksInOtherProcess([&] { return HostBesideAMangler(store_.EventPath()); }), "");
}

}  // namespace
