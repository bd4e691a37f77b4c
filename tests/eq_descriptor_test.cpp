// The engine opens the store's files within its calls and holds only the
// change signal between them: however often it opens, closes and re-reads,
// the process's open descriptors come back to what they were. A descriptor
// left open shows in no output until the process runs out of them, so they
// are counted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "equalizer.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "store_files.h"
#include "temp_store.h"

namespace {

using namespace test_support;

// The entries of /proc/self/fd, less the one that reading the folder opens.
int OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int entries = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++entries;
  }
  closedir(folder);
  return entries - 1;
}

class Descriptors : public testing::Test {
 protected:
  void TearDown() override { EQ_UnInit(&stream_); }

  // Blocks of silence: the point is the calls, not the samples.
  std::int32_t Process() {
    stream_ = {block_, sizeof block_, 0, block_, 0, 0, 2, 1};
    return EQ_Process(&stream_);
  }

  TempStore store_;
  EQ_StreamParams stream_{};
  std::int16_t block_[8] = {};
};

TEST_F(Descriptors, OpeningAndClosingLeavesNoneOpen) {
  StoreSettingsFromOtherProcess(FlatSettings(2));
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  int failedOpens = 0;
  for (int cycle = 0; cycle < 100000; ++cycle) {
    if (EQ_Init(&stream_) != EQ_OK) ++failedOpens;
    EQ_UnInit(&stream_);
  }
  EXPECT_EQ(failedOpens, 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Descriptors, ReReadsLeaveNoneOpenBeyondTheHeldSignal) {
  StoreSettingsFromOtherProcess(FlatSettings(2));
  const int closed = OpenDescriptors();
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  const int open = OpenDescriptors();
  EXPECT_EQ(open, closed + 1);  // the change signal's file, held until EQ_UnInit

  int unexpected = 0;
  for (int read = 0; read < 10000; ++read) {
    ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
    if (Process() != EQ_OK) ++unexpected;
  }
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(OpenDescriptors(), open);

  // Re-reads that fail, at each step of the read.
  const struct {
    const char* what;
    void (*arrange)(const TempStore&);
  } failures[] = {
      {"value of 60 bytes",
       [](const TempStore&) { StoreValueFromOtherProcess(std::vector<std::uint8_t>(60, 1)); }},
      {"value a FIFO",
       [](const TempStore& store) {
         ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
         ASSERT_EQ(mkfifo(store.ValuePath().c_str(), 0600), 0);
       }},
      {"value missing",
       [](const TempStore& store) { ASSERT_EQ(unlink(store.ValuePath().c_str()), 0); }},
      {"key missing",
       [](const TempStore& store) { ASSERT_EQ(rmdir(store.KeyDirectory().c_str()), 0); }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    failure.arrange(store_);
    for (int read = 0; read < 100; ++read) {
      ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
      ASSERT_EQ(Process(), EQ_ERR_SETTINGS_READ);
    }
    EXPECT_EQ(OpenDescriptors(), open);
  }

  EQ_UnInit(&stream_);
  EXPECT_EQ(OpenDescriptors(), closed);
}

// Each time the engine follows the name to another event file, it closes the
// one it held: replaced, removed, or moved aside with its folder, over and
// over, the count stays at the one file held.
TEST_F(Descriptors, FollowingTheEventFileLeavesNoneBehind) {
  StoreSettingsFromOtherProcess(FlatSettings(2));
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  const int open = OpenDescriptors();
  const std::string events = store_.Home() + "/events";
  const struct {
    const char* what;
    void (*change)(const std::string& eventPath, const std::string& events);
  } changes[] = {
      {"renamed over",
       [](const std::string& path, const std::string&) {
         WriteFile(path + ".new", {0, 0, 0, 0});
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"removed",
       [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); }},
      {"moved aside with its folder",
       [](const std::string&, const std::string& folder) {
         std::filesystem::remove_all(folder + ".old");
         ASSERT_EQ(std::rename(folder.c_str(), (folder + ".old").c_str()), 0);
       }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.what) + ", round " + std::to_string(round));
      struct stat before {};
      ASSERT_EQ(stat(store_.EventPath().c_str(), &before), 0);
      change.change(store_.EventPath(), events);
      std::this_thread::sleep_for(
          std::chrono::milliseconds(posix_store::kEventNameCheckMilliseconds + 20));
      ASSERT_EQ(Process(), EQ_OK);
      // The engine followed: the name leads to a file again, another one.
      struct stat after {};
      ASSERT_EQ(stat(store_.EventPath().c_str(), &after), 0);
      EXPECT_FALSE(after.st_dev == before.st_dev && after.st_ino == before.st_ino);
      EXPECT_EQ(OpenDescriptors(), open);
    }
  }
  EQ_UnInit(&stream_);
  EXPECT_EQ(OpenDescriptors(), open - 1);
}

}  // namespace
