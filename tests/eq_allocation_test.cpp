// The processing path allocates nothing: in a program that counts every
// heap allocation, EQ_Init, blocks of every channel count and of odd and
// partial lengths (in place too), the settings re-read and the rebuild
// after a change signal, a block switched off, EQ_UnInit and the meter, in
// both arithmetics, make none.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "engine_state.h"
#include "heap_counter.h"
#include "level_meter.h"
#include "scoped_arithmetic.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;

// Counting between a start and a stop, over the process-wide counter.
std::uint32_t countingFrom = 0;
void StartCountingAllocations() {
  countingFrom = HeapAllocationsSoFar();
}
long StopCountingAllocations() {
  return static_cast<long>(static_cast<std::uint32_t>(HeapAllocationsSoFar() - countingFrom));
}

// Keeps each allocation below from being left out by the compiler.
void* volatile sink;
template <typename T>
T* Keep(T* pointer) {
  sink = pointer;
  return pointer;
}

// Without this, a counter that missed allocations would let the engine's
// test pass whatever the engine did.
TEST(AllocationCounter, SeesEveryKindOfAllocation) {
  const struct {
    const char* What;
    void (*Allocate)();
  } cases[] = {
      {"malloc", [] { std::free(Keep(std::malloc(24))); }},
      {"calloc", [] { std::free(Keep(std::calloc(3, 8))); }},
      {"realloc", [] { std::free(Keep(std::realloc(nullptr, 24))); }},
      {"operator new", [] { delete Keep(new int(1)); }},
      {"aligned operator new",
       [] {
         struct alignas(64) Line {
           char bytes[64];
         };
         delete Keep(new Line());
       }},
      {"a standard container", [] { Keep(std::vector<int>(100).data()); }},
      {"the C library's own", [] { closedir(opendir("/")); }},
  };
  for (const auto& c : cases) {
    StartCountingAllocations();
    c.Allocate();
    EXPECT_GE(StopCountingAllocations(), 1) << c.What;
  }
  StartCountingAllocations();
  EXPECT_EQ(StopCountingAllocations(), 0);
}

// A soak tells the audio thread's allocations from its worker's with it.
TEST(AllocationCounter, TellsThisThreadsAllocationsFromTheOthers) {
  const std::uint32_t processBefore = HeapAllocationsSoFar();
  const std::uint32_t threadBefore = HeapAllocationsOfThisThread();
  std::uint32_t otherThreadOwn = 0;
  std::thread other([&otherThreadOwn] {
    const std::uint32_t before = HeapAllocationsOfThisThread();
    for (int i = 0; i < 5; ++i) std::free(Keep(std::malloc(24)));
    otherThreadOwn = HeapAllocationsOfThisThread() - before;
  });
  other.join();
  const std::uint32_t joined = HeapAllocationsOfThisThread();
  delete Keep(new int(1));
  const std::uint32_t processCount = HeapAllocationsSoFar() - processBefore;
  const std::uint32_t threadCount = HeapAllocationsOfThisThread() - threadBefore;
  EXPECT_EQ(otherThreadOwn, 5u);
  EXPECT_EQ(HeapAllocationsOfThisThread() - joined, 1u);
  // Starting and joining the thread may allocate here, never its five.
  EXPECT_GE(processCount - threadCount, 5u);
}

class ProcessingPath : public testing::TestWithParam<EQ_Arithmetic> {
 protected:
  static void Store(const EQ_Settings& settings, bool raise) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
    if (raise) {
      ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
    }
  }

  TempStore store_;
  const test_support::ScopedEngineArithmetic arithmetic_{GetParam()};
};

TEST_P(ProcessingPath, AllocatesNothing) {
  EQ_Settings tenBands = FlatSettings(-3, 0);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) tenBands.BandDb[band] = band % 2 ? -6 : 9;
  EQ_Settings fiveBands = FlatSettings(2, 0);
  for (int band = 0; band < EQ_BAND_COUNT; band += 2) fiveBands.BandDb[band] = 16;
  EQ_Settings off = tenBands;
  off.Enabled = 0;

  constexpr std::int32_t kFrames = 4096;
  std::vector<std::int16_t> input(kFrames * EQ_MAX_CHANNELS), output(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
  }
  // Whole blocks, an empty one, a partial frame, a single sample.
  const std::int32_t lengths[] = {kFrames * 2, 0, 1000 * 2 + 1, 2, 64 * 2};
  // Statuses go into room made beforehand: a check inside the counted part
  // could allocate for its own message.
  std::array<std::int32_t, 256> statuses{};
  std::array<std::int32_t, 256> expected{};
  std::size_t calls = 0;
  EQ_StreamParams stream{};
  auto process = [&](std::int16_t* out, std::int32_t channels, std::int32_t length,
                     std::int32_t want) {
    stream = {input.data(), length * channels, 0, out, 0, 0, channels, 1};
    expected[calls] = want;
    statuses[calls++] = EQ_Process(&stream);
  };
  auto everyBlock = [&](std::int32_t want) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      for (const std::int32_t length : lengths) process(output.data(), channels, length, want);
    }
    process(input.data(), 2, kFrames * 2, want);  // in place
  };

  Store(tenBands, false);
  StartCountingAllocations();
  expected[calls] = EQ_OK;
  statuses[calls++] = EQ_Init(&stream);
  everyBlock(EQ_OK);
  std::int32_t levels[METER_BAND_COUNT];
  for (const std::int32_t rate : {8000, 16000, 44100}) {
    for (std::int32_t channels = 1; channels <= 6; ++channels) {
      expected[calls] = 0;
      statuses[calls++] =
          tuGetWavFreqBand(input.data(), kFrames * 2 * channels, channels, rate, levels);
    }
  }
  const long beforeChange = StopCountingAllocations();

  // The settings program's part is not the engine's, so it is not counted.
  Store(fiveBands, true);
  StartCountingAllocations();
  everyBlock(EQ_OK);  // the first re-reads the settings and rebuilds
  const long afterChange = StopCountingAllocations();

  Store(off, true);
  StartCountingAllocations();
  process(output.data(), 2, kFrames * 2, EQ_DISABLED);
  const long switchedOff = StopCountingAllocations();

  Store(tenBands, true);
  StartCountingAllocations();
  process(output.data(), 8, kFrames * 2, EQ_OK);
  expected[calls] = EQ_OK;
  statuses[calls++] = EQ_UnInit(&stream);
  const long reopened = StopCountingAllocations();

  EXPECT_EQ(beforeChange, 0);
  EXPECT_EQ(afterChange, 0);
  EXPECT_EQ(switchedOff, 0);
  EXPECT_EQ(reopened, 0);
  // Every call did its work, so the counts above cover the filtering, the
  // re-reads and the meter, not calls that gave up early.
  ASSERT_LE(calls, statuses.size());
  for (std::size_t i = 0; i < calls; ++i) EXPECT_EQ(statuses[i], expected[i]) << "call " << i;
  EXPECT_NE(output, std::vector<std::int16_t>(output.size()));
}

INSTANTIATE_TEST_SUITE_P(BothArithmetics, ProcessingPath,
                         testing::Values(EQ_ARITHMETIC_DEVICE, EQ_ARITHMETIC_CLEAN),
                         [](const testing::TestParamInfo<EQ_Arithmetic>& arithmetic) {
                           return std::string(arithmetic.param == EQ_ARITHMETIC_CLEAN ? "Clean"
                                                                                      : "Device");
                         });

}  // namespace
