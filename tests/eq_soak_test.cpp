// Soak against a live settings program: a second process replaces the value
// with random settings as fast as it can, each atomically and then raised,
// while this one runs block after block for a set time (EQ_SOAK_SECONDS,
// default 3). Every block must be what the filter bank's reference makes of
// it under one of the records the writer actually wrote, taken up in the
// order written, so no torn record is ever filtered; and no block allocates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "equalizer.h"
#include "heap_counter.h"
#include "reference_filter_bank.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kRateIndex = 1;

int SoakSeconds() {
  const char* text = std::getenv("EQ_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

// Mostly levels in range and switched on; now and then switched off, or a
// level far out of range that the engine limits, or an odd on word.
EQ_Settings RandomSettings(std::mt19937& random) {
  std::uniform_int_distribution<std::int32_t> level(-16, 16);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> eighth(0, 7);
  EQ_Settings settings{};
  settings.Enabled = eighth(random) == 0 ? 0 : (eighth(random) == 0 ? any(random) | 1 : 1);
  settings.PreampDb = eighth(random) == 0 ? any(random) : level(random);
  for (std::int32_t& band : settings.BandDb)
    band = eighth(random) == 0 ? any(random) : level(random);
  settings.Reserved = any(random);
  settings.ClampBands = eighth(random) == 0 ? 0 : any(random);
  return settings;
}

// The settings program: logs each record to `log`, then replaces the value
// with it and raises the signal, until `stop` closes. A record is logged
// before it is stored, so every value the engine can read is in the log by
// the time its block returns; 56 bytes go into a pipe in one piece.
int WriteUntilStopped(int log, int stop, std::uint32_t seed) {
  std::mt19937 random(seed);
  for (;;) {
    pollfd stopped{stop, POLLIN, 0};
    if (poll(&stopped, 1, 0) != 0) return 0;
    const EQ_Settings settings = RandomSettings(random);
    if (write(log, &settings, sizeof settings) != static_cast<ssize_t>(sizeof settings)) return 10;
    if (settings_writer::WriteSettingsValue(&settings, sizeof settings) != 0) return 11;
    if (settings_writer::RaiseChangeSignal() != 0) return 12;
  }
}

// What the soak drives: an engine opened on the store, given one block at a
// time through a host's record, and closed.
struct SoakedEngine {
  const char* name;
  std::int32_t (*open)(EQ_StreamParams* stream);
  std::int32_t (*process)(EQ_StreamParams* stream);
  std::int32_t (*close)(EQ_StreamParams* stream);
};

void PrintTo(const SoakedEngine& engine, std::ostream* out) {
  *out << engine.name;
}

const SoakedEngine kEngines[] = {
    {"ExportedCalls", EQ_Init, EQ_Process, EQ_UnInit},
};

class Soak : public testing::TestWithParam<SoakedEngine> {
 protected:
  // Reads what the writer has logged so far, without waiting.
  void TakeLog(int log) {
    char chunk[sizeof(EQ_Settings) * 64];
    for (ssize_t got; (got = read(log, chunk, sizeof chunk)) > 0;) {
      logBytes_.append(chunk, static_cast<std::size_t>(got));
    }
    while (logBytes_.size() >= sizeof(EQ_Settings)) {
      EQ_Settings settings;
      std::memcpy(&settings, logBytes_.data(), sizeof settings);
      written_.push_back(settings);
      logBytes_.erase(0, sizeof settings);
    }
  }

  // Keeps every way the engine can have come to this block: which record
  // it filters with (the earliest that fits) and the histories that left.
  // Two records can give the same samples for a short or quiet block while
  // their active bands differ, so more than one way may stay open until a
  // later block tells them apart. False when no way explains the block.
  bool Explain(std::int32_t status, const Samples& input, const Samples& output,
               std::int32_t channels) {
    const Samples untouched(output.size(), kUntouched);
    std::vector<Way> next;
    const auto keep = [&next](std::size_t index, const ReferenceFilterBank& model) {
      for (Way& way : next) {
        if (way.model.SameHistories(model)) {
          if (index < way.index) way.index = index;
          return;
        }
      }
      next.push_back({index, model});
    };
    for (const Way& way : ways_) {
      for (std::size_t index = way.index; index < written_.size(); ++index) {
        const EQ_Settings& settings = written_[index];
        if (status == EQ_DISABLED) {
          if (settings.Enabled == 0 && output == untouched) keep(index, way.model);
          continue;
        }
        if (settings.Enabled == 0) continue;
        ReferenceFilterBank trial = way.model;
        trial.Prepare(settings, kRateIndex);
        // Most records are told apart by the first frame alone.
        if (!input.empty()) {
          ReferenceFilterBank firstFrame = trial;
          const auto frame = static_cast<std::ptrdiff_t>(channels);
          if (firstFrame.Run(Samples(input.begin(), input.begin() + frame), channels) !=
              Samples(output.begin(), output.begin() + frame)) {
            continue;
          }
        }
        if (trial.Run(input, channels) == output) keep(index, trial);
      }
    }
    if (next.empty()) return false;
    std::size_t earliest = next[0].index;
    for (const Way& way : next) earliest = std::min(earliest, way.index);
    if (earliest > Earliest()) ++changes_;
    ways_ = std::move(next);
    return true;
  }

  std::size_t Earliest() const {
    std::size_t earliest = ways_[0].index;
    for (const Way& way : ways_) earliest = std::min(earliest, way.index);
    return earliest;
  }

  struct Way {
    std::size_t index;  // the record in use
    ReferenceFilterBank model;
  };

  std::string logBytes_;
  std::vector<EQ_Settings> written_;  // every record the writer stored, in order
  std::vector<Way> ways_;
  std::uint64_t changes_ = 0;  // blocks at which the engine was seen to take up a newer record
};

TEST_P(Soak, EveryBlockIsFilteredWithARecordTheWriterWrote) {
  const SoakedEngine& engine = GetParam();
  // In memory where the system has a memory file system: the writer's
  // flushes are then no wait, so that it writes as fast as it can compute.
  struct stat shm {};
  const TempStore store(stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "");
  std::mt19937 random(20240613);
  // The first record is there before the engine opens.
  written_.push_back(RandomSettings(random));
  written_[0].Enabled = 1;
  StoreSettingsFromOtherProcess(written_[0]);
  ways_.push_back({0, {}});

  int logPipe[2], stopPipe[2];
  ASSERT_EQ(pipe2(logPipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stopPipe, O_CLOEXEC), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(logPipe[0]);
    close(stopPipe[1]);
    _exit(WriteUntilStopped(logPipe[1], stopPipe[0], static_cast<std::uint32_t>(random())));
  }
  close(logPipe[1]);
  close(stopPipe[0]);
  ASSERT_EQ(fcntl(logPipe[0], F_SETFL, O_NONBLOCK), 0);

  EQ_StreamParams stream{};
  ASSERT_EQ(engine.open(&stream), EQ_OK);
  std::uniform_int_distribution<std::int32_t> channelCount(1, EQ_MAX_CHANNELS);
  std::uniform_int_distribution<std::size_t> frameCount(0, 300);
  std::uniform_int_distribution<int> amplitude(0, 15);
  std::uint64_t blocks = 0, allocations = 0, unexplained = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
  while (std::chrono::steady_clock::now() < deadline && unexplained < 5) {
    const std::int32_t channels = channelCount(random);
    Samples input(frameCount(random) * static_cast<std::size_t>(channels));
    const int peak = 32768 >> amplitude(random);
    std::uniform_int_distribution<int> sample(-peak, peak - 1);
    for (std::int16_t& value : input) value = static_cast<std::int16_t>(sample(random));
    Samples output(input.size(), kUntouched);
    static std::int16_t none[1];  // where an empty block starts: never null
    stream.InBuffer = input.empty() ? none : input.data();
    stream.InLength = static_cast<std::int32_t>(input.size() * 2);
    stream.OutBuffer = output.empty() ? none : output.data();
    stream.Channels = channels;
    stream.RateIndex = kRateIndex;

    TakeLog(logPipe[0]);
    const std::uint64_t allocatedBefore = HeapAllocationsSoFar();
    const std::int32_t status = engine.process(&stream);
    allocations += HeapAllocationsSoFar() - allocatedBefore;
    TakeLog(logPipe[0]);
    ++blocks;
    if ((status != EQ_OK && status != EQ_DISABLED) || !Explain(status, input, output, channels)) {
      ++unexplained;
      ADD_FAILURE() << "block " << blocks << " (status " << status << ", " << channels
                    << " channels, " << input.size() << " samples) matches no record written from "
                    << Earliest() << " to " << written_.size();
    }
  }
  engine.close(&stream);

  // Stop the writer; it may be waiting to log, so the log is read to its end.
  close(stopPipe[1]);
  ASSERT_EQ(fcntl(logPipe[0], F_SETFL, 0), 0);
  TakeLog(logPipe[0]);
  close(logPipe[0]);
  int writerStatus = 0;
  ASSERT_EQ(waitpid(writer, &writerStatus, 0), writer);
  EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0) << writerStatus;

  const std::uint64_t writes = written_.size() - 1;
  std::cout << "soak (" << engine.name << ", " << SoakSeconds() << " s): " << blocks << " blocks, "
            << writes << " writes, " << changes_ << " changes taken up, " << allocations
            << " allocations\n";
  RecordProperty("blocks", std::to_string(blocks));
  RecordProperty("writes", std::to_string(writes));
  RecordProperty("changes", std::to_string(changes_));
  EXPECT_EQ(unexplained, 0u);
  EXPECT_EQ(allocations, 0u);
  // The two really ran side by side: the engine took up many of the writes.
  EXPECT_GE(writes, 20u);
  EXPECT_GE(changes_, 10u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Soak, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<SoakedEngine>& engine) {
                           return std::string(engine.param.name);
                         });

}  // namespace
