// The live levels' records: where they are and with what modes, that a reader
// never sees a torn record while a writer in another process renews it, which
// record the page is shown among several, and that files which are not a
// publisher's record (a link, a FIFO, another size or mode, bytes out of
// range, a folder that is a link or not ours alone) are passed over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "heap_counter.h"
#include "live_levels.h"
#include "temp_store.h"

namespace {

using live_levels::LevelsRecord;
using live_levels::Publisher;
using live_levels::ShownLevels;

constexpr std::int64_t kSecondNs = 1000000000;

std::string LevelsFolder(const test_support::TempStore& store) {
  return store.RuntimeDirectory() + "/dizuvuzivaz/levels";
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.push_back(entry->d_name);
      }
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int32_t Ramp(int band) {
  return band * 11;
}

void PublishRamp(Publisher& publisher, std::int32_t rateHz = 44100) {
  std::int32_t levels[METER_BAND_COUNT];
  for (int band = 0; band < METER_BAND_COUNT; ++band) levels[band] = Ramp(band);
  ASSERT_TRUE(publisher.Publish(levels, rateHz));
}

// A record as a publisher writes it, with the times given.
LevelsRecord RecordOf(const char* source, std::int64_t startedNs, std::int64_t measuredNs) {
  LevelsRecord record{};
  std::memcpy(record.Magic, live_levels::kRecordMagic, sizeof record.Magic);
  record.Sequence = 1;
  record.StartedNs = startedNs;
  record.MeasuredNs = measuredNs;
  record.RateHz = 48000;
  for (int band = 0; band < METER_BAND_COUNT; ++band) record.Levels[band] = band;
  std::strncpy(record.Source, source, sizeof record.Source - 1);
  return record;
}

void WriteBytes(const std::string& path, const void* bytes, std::size_t size, mode_t mode = 0600) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd, bytes, size), static_cast<ssize_t>(size));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

void WriteRecord(const std::string& path, const LevelsRecord& record, mode_t mode = 0600) {
  WriteBytes(path, &record, sizeof record, mode);
}

void MakeLevelsFolder(const test_support::TempStore& store) {
  ASSERT_EQ(mkdir((store.RuntimeDirectory() + "/dizuvuzivaz").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(LevelsFolder(store).c_str(), 0700), 0);
}

TEST(LiveLevels, APublishedRecordIsShownAndWithdrawnInTheRuntimeFolderOrElseTheStore) {
  test_support::TempStore store;
  const std::string runtimeFolder = store.RuntimeDirectory();
  ShownLevels shown;
  EXPECT_FALSE(live_levels::ReadShownLevels(&shown)) << "nothing is published yet";

  // Whatever the umask, the folders are 0700 and the file 0600.
  const mode_t previousMask = umask(0);
  Publisher publisher("eqhost tone.wav");
  PublishRamp(publisher);
  umask(previousMask);
  const std::string file = LevelsFolder(store) + "/" + publisher.FileName();
  EXPECT_EQ(std::strlen(publisher.FileName()), 16 + std::strlen(".levels")) << publisher.FileName();
  EXPECT_EQ(ModeOf(runtimeFolder + "/dizuvuzivaz"), 0700u);
  EXPECT_EQ(ModeOf(LevelsFolder(store)), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
  for (int band = 0; band < METER_BAND_COUNT; ++band) EXPECT_EQ(shown.Levels[band], Ramp(band));
  EXPECT_EQ(shown.RateHz, 44100);
  EXPECT_EQ(shown.Source, "eqhost tone.wav");
  EXPECT_EQ(shown.Sequence, 1u);
  EXPECT_GE(shown.AgeMs, 0);
  EXPECT_LT(shown.AgeMs, 500);
  PublishRamp(publisher);
  ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
  EXPECT_EQ(shown.Sequence, 2u) << "each record is counted";

  publisher.Withdraw();
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(live_levels::ReadShownLevels(&shown));

  // Without a runtime folder (unset, or relative, which is to be ignored)
  // the records live in the store, where there is one.
  for (const char* runtime : {static_cast<const char*>(nullptr), "relative/run"}) {
    if (runtime == nullptr) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    }
    Publisher inStore("LV2 eq10_stereo");
    PublishRamp(inStore);
    EXPECT_EQ(ModeOf(store.Home() + "/levels"), 0700u);
    EXPECT_EQ(ModeOf(store.Home() + "/levels/" + inStore.FileName()), 0600u);
    ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
    EXPECT_EQ(shown.Source, "LV2 eq10_stereo");
  }
  // Nor does it make a store where there is none.
  const std::string missing = store.Home() + "/missing";
  setenv("EQ_HOME", missing.c_str(), 1);
  Publisher nowhere("eqhost");
  std::int32_t levels[METER_BAND_COUNT] = {};
  EXPECT_FALSE(nowhere.Publish(levels, 44100));
  EXPECT_FALSE(Exists(missing));
  setenv("EQ_HOME", store.Home().c_str(), 1);

  setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
  EXPECT_FALSE(live_levels::ReadShownLevels(&shown)) << "each withdrew its record when it ended";
}

// The writer, in a process of its own, renews its record as fast as it can;
// every record the reader gets is one whole record: its sequence number, its
// rate and its ten levels, from the front of the record to its middle, all
// made from the same count.
std::int32_t LevelOf(std::uint64_t sequence, int band) {
  return static_cast<std::int32_t>((sequence + static_cast<std::uint64_t>(band)) % 101);
}
std::int32_t RateOf(std::uint64_t sequence) {
  return 8000 + static_cast<std::int32_t>(sequence % 40001);
}

TEST(LiveLevels, AReaderNeverSeesATornRecordWhileAnotherProcessRenewsIt) {
  test_support::TempStore store;
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    Publisher publisher("writer");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (std::uint64_t sequence = 1; std::chrono::steady_clock::now() < end; ++sequence) {
      std::int32_t levels[METER_BAND_COUNT];
      for (int band = 0; band < METER_BAND_COUNT; ++band) levels[band] = LevelOf(sequence, band);
      if (!publisher.Publish(levels, RateOf(sequence))) _exit(3);
    }
    _exit(0);  // its record stays: the test reads on until the writer has ended
  }
  long reads = 0, torn = 0;
  std::uint64_t first = 0, last = 0;
  std::string example;
  int status = 0;
  while (waitpid(writer, &status, WNOHANG) == 0) {
    ShownLevels shown;
    if (!live_levels::ReadShownLevels(&shown)) continue;
    ++reads;
    if (first == 0) first = shown.Sequence;
    last = shown.Sequence;
    bool whole = shown.RateHz == RateOf(shown.Sequence);
    for (int band = 0; band < METER_BAND_COUNT; ++band) {
      whole = whole && shown.Levels[band] == LevelOf(shown.Sequence, band);
    }
    if (!whole && torn++ == 0) {
      example = "record " + std::to_string(shown.Sequence) + " at " + std::to_string(shown.RateHz) +
                " Hz, band 0 " + std::to_string(shown.Levels[0]);
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer ended with " << status;
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; the first: " << example;
  EXPECT_GT(reads, 100);
  EXPECT_GT(last - first, 100u) << "the reader met the writer's records as they were renewed";
  std::printf("%ld reads of records %llu to %llu\n", reads, static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(last));
}

TEST(LiveLevels, OnlyARecordRenewedWithinASecondIsShown) {
  test_support::TempStore store;
  MakeLevelsFolder(store);
  const std::string file = LevelsFolder(store) + "/1-0.levels";
  ShownLevels shown;
  const std::int64_t now = live_levels::WallClockNs();
  struct Case {
    const char* name;
    std::int64_t measuredNs;
    bool isShown;
  } cases[] = {
      {"half a second old", now - kSecondNs / 2, true},
      {"a second and a half old", now - 3 * kSecondNs / 2, false},
      // Written before the clock was set back.
      {"five seconds ahead", now + 5 * kSecondNs, false},
  };
  for (const Case& c : cases) {
    WriteRecord(file, RecordOf(c.name, now - 10 * kSecondNs, c.measuredNs));
    EXPECT_EQ(live_levels::ReadShownLevels(&shown), c.isShown) << c.name;
  }
  WriteRecord(file, RecordOf("recent", now - 10 * kSecondNs, now - kSecondNs / 2));
  ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
  EXPECT_GE(shown.AgeMs, 500);
  EXPECT_LT(shown.AgeMs, 1000);
  EXPECT_FALSE(live_levels::ReadShownLevels(&shown, 100)) << "not within a shorter window";
}

// Beside a publisher's record, an entry that started later and would be
// shown if it were taken for a record; the reader passes over it (and
// never waits on it) and shows the publisher's.
TEST(LiveLevels, FilesThatAreNoPublishersRecordArePassedOver) {
  const std::int64_t now = live_levels::WallClockNs();
  const LevelsRecord newer = RecordOf("newer", now, now);
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> make;
  } cases[] = {
      {"a link to a record",
       [&](const std::string& path, const std::string& elsewhere) {
         WriteRecord(elsewhere, newer);
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& path,
                    const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& path,
                      const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"a byte longer",
       [&](const std::string& path, const std::string&) {
         std::vector<unsigned char> bytes(sizeof newer + 1);
         std::memcpy(bytes.data(), &newer, sizeof newer);
         WriteBytes(path, bytes.data(), bytes.size());
       }},
      {"a byte shorter", [&](const std::string& path,
                             const std::string&) { WriteBytes(path, &newer, sizeof newer - 1); }},
      {"mode 0644",
       [&](const std::string& path, const std::string&) { WriteRecord(path, newer, 0644); }},
      {"mode 0400",
       [&](const std::string& path, const std::string&) { WriteRecord(path, newer, 0400); }},
      {"another magic",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         record.Magic[7] = '2';
         WriteRecord(path, record);
       }},
      {"a level of 101",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         record.Levels[9] = 101;
         WriteRecord(path, record);
       }},
      {"a level below 0",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         record.Levels[0] = -1;
         WriteRecord(path, record);
       }},
      {"a rate the meter does not read",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         record.RateHz = 96000;
         WriteRecord(path, record);
       }},
      {"a source without its end",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         std::memset(record.Source, 'x', sizeof record.Source);
         WriteRecord(path, record);
       }},
      {"sequence 0",
       [&](const std::string& path, const std::string&) {
         LevelsRecord record = newer;
         record.Sequence = 0;
         WriteRecord(path, record);
       }},
      {"another user's",
       [&](const std::string& path, const std::string&) {
         WriteRecord(path, newer);
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    // Only the superuser can give a file away.
    if (std::strcmp(c.name, "another user's") == 0 && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    test_support::TempStore store;
    MakeLevelsFolder(store);
    WriteRecord(LevelsFolder(store) + "/1-0.levels", RecordOf("publisher", now - kSecondNs, now));
    c.make(LevelsFolder(store) + "/2-0.levels", store.RuntimeDirectory() + "/record");
    // In a child, so that a reader stuck on the FIFO ends the case, not the test.
    const std::string failure = test_support::RunChecksInOtherProcess([] {
      alarm(5);
      ShownLevels shown;
      if (!live_levels::ReadShownLevels(&shown)) return std::string("nothing shown");
      return shown.Source == "publisher" ? std::string() : "shown: " + shown.Source;
    });
    EXPECT_EQ(failure, "");
  }
}

// A folder of ours that is a link, or that someone else may write to, could
// hold records that are not ours or take ours away: neither read nor written.
TEST(LiveLevels, ALevelsFolderThatIsALinkOrWritableByOthersIsRefused) {
  const std::int64_t now = live_levels::WallClockNs();
  struct Case {
    const char* name;
    std::function<void(const test_support::TempStore&)> make;
  } cases[] = {
      {"the product folder a link",
       [](const test_support::TempStore& store) {
         const std::string real = store.RuntimeDirectory() + "/real";
         ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
         ASSERT_EQ(mkdir((real + "/levels").c_str(), 0700), 0);
         ASSERT_EQ(symlink(real.c_str(), (store.RuntimeDirectory() + "/dizuvuzivaz").c_str()), 0);
       }},
      {"the levels folder a link",
       [](const test_support::TempStore& store) {
         const std::string real = store.RuntimeDirectory() + "/real";
         ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
         ASSERT_EQ(mkdir((store.RuntimeDirectory() + "/dizuvuzivaz").c_str(), 0700), 0);
         ASSERT_EQ(symlink(real.c_str(), LevelsFolder(store).c_str()), 0);
       }},
      {"the levels folder writable by all",
       [](const test_support::TempStore& store) {
         MakeLevelsFolder(store);
         ASSERT_EQ(chmod(LevelsFolder(store).c_str(), 0777), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempStore store;
    c.make(store);
    // Through the link, the record would be found in the folder's place.
    WriteRecord(LevelsFolder(store) + "/1-0.levels", RecordOf("planted", now, now));
    ShownLevels shown;
    EXPECT_FALSE(live_levels::ReadShownLevels(&shown)) << "shown: " << shown.Source;
    Publisher publisher("publisher");
    std::int32_t levels[METER_BAND_COUNT] = {};
    EXPECT_FALSE(publisher.Publish(levels, 44100));
    EXPECT_EQ(EntriesOf(LevelsFolder(store)), std::vector<std::string>{"1-0.levels"})
        << "nothing written where the folder leads";
  }
}

TEST(LiveLevels, ThePublisherThatStartedLastIsShownWhileItPublishes) {
  test_support::TempStore store;
  Publisher system("LV2 eq10_stereo");
  PublishRamp(system);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Publisher player("eqhost song.wav");
  PublishRamp(player);
  ShownLevels shown;
  for (Publisher* renewed : {&system, &player, &system}) {
    PublishRamp(*renewed);
    ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
    EXPECT_EQ(shown.Source, "eqhost song.wav") << "whichever renewed its record last";
  }
  player.Withdraw();
  ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
  EXPECT_EQ(shown.Source, "LV2 eq10_stereo") << "once the player has ended";
  // A publisher that starts again is the newest.
  system.Withdraw();
  PublishRamp(player);
  PublishRamp(system);
  ASSERT_TRUE(live_levels::ReadShownLevels(&shown));
  EXPECT_EQ(shown.Source, "LV2 eq10_stereo");
}

TEST(LiveLevels, APublisherClearsAwayRecordsLeftForAMinute) {
  test_support::TempStore store;
  MakeLevelsFolder(store);
  const std::string folder = LevelsFolder(store);
  const std::int64_t now = live_levels::WallClockNs();
  WriteRecord(folder + "/1-0.levels", RecordOf("gone", now - 70 * kSecondNs, now - 61 * kSecondNs));
  WriteRecord(folder + "/2-0.levels",
              RecordOf("paused", now - 70 * kSecondNs, now - 30 * kSecondNs));
  WriteRecord(folder + "/3-0.levels",
              RecordOf("not ours", now - 70 * kSecondNs, now - 61 * kSecondNs), 0644);
  const std::string stuck = folder + "/.4-0.levels.new", fresh = folder + "/.5-0.levels.new";
  WriteBytes(stuck, "x", 1);
  WriteBytes(fresh, "x", 1);
  const timespec twoMinutesAgo[2] = {{now / kSecondNs - 120, 0}, {now / kSecondNs - 120, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stuck.c_str(), twoMinutesAgo, 0), 0);

  // The plugins publish from their store worker, which allocates nothing:
  // neither does the first publication, the clearing away included.
  const std::uint32_t allocatedBefore = HeapAllocationsOfThisThread();
  Publisher publisher("eqhost");
  PublishRamp(publisher);
  EXPECT_EQ(HeapAllocationsOfThisThread() - allocatedBefore, 0u);
  EXPECT_FALSE(Exists(folder + "/1-0.levels")) << "a record not renewed for 61 s";
  EXPECT_FALSE(Exists(stuck)) << "a new file left two minutes ago";
  EXPECT_TRUE(Exists(folder + "/2-0.levels")) << "a record 30 s old may be of one paused";
  EXPECT_TRUE(Exists(folder + "/3-0.levels")) << "a file that is no record is left alone";
  EXPECT_TRUE(Exists(fresh)) << "a new file may be about to be renamed";
  EXPECT_TRUE(Exists(folder + "/" + publisher.FileName()));
}

TEST(LiveLevels, ASourceIsKeptAsPrintableUtf8CutAtACharacterBoundary) {
  const std::string a62(62, 'a'), a63(63, 'a');
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"eqhost song.wav", "eqhost song.wav"},
      {"eqhost caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5",
       "eqhost caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5"},
      {"tab\there, escape\x1b[2J, delete\x7F", "tab?here, escape?[2J, delete?"},
      {"next line \xC2\x85", "next line ?"},  // a C1 control
      {"\xFF\xFE invalid", "?? invalid"},
      {"overlong \xC0\xAF", "overlong ??"},
      {"surrogate \xED\xA0\x80", "surrogate ???"},
      {"beyond U+10FFFF \xF4\x90\x80\x80", "beyond U+10FFFF ????"},
      {"cut short \xE2\x99", "cut short ??"},
      {std::string(100, 'a'), a63},
      {a62 + "\xC3\xA9", a62},  // the character does not fit with the NUL
      {a62 + "\xFF"
             "b",
       a62 + "?"},
  };
  for (const Case& c : cases) {
    char source[live_levels::kSourceBytes];
    std::memset(source, 'z', sizeof source);
    live_levels::CleanSource(c.text.c_str(), source);
    EXPECT_EQ(std::string(source), c.expected) << c.text;
    EXPECT_EQ(source[sizeof source - 1], '\0');
  }
}

}  // namespace
