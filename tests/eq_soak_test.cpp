// Soak against a live settings program: a second process replaces the value
// with random settings as fast as it can, each written whole and then
// raised, while this one runs block after block for a set time
// (EQ_SOAK_SECONDS; by default 3, and 2 in the Windows suite, whose writes go
// through Wine's registry). Every block must be what the filter bank's
// reference makes of it under one of the records the writer wrote, taken up
// in the order written, so no torn record is ever filtered; and, where this
// program can count them, no block allocates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine_state.h"
#include "equalizer.h"
#include "scoped_arithmetic.h"
#include "settings_fixtures.h"
#include "soak_checker.h"
#include "soak_conditions.h"
#include "soak_records.h"
#include "soak_writer.h"
#include "writer_process.h"

#if !defined(_WIN32)
#include "heap_counter.h"
#endif

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kRateIndex = 1;

// Heap allocations so far, modulo 2^32, where the test program counts them.
std::uint32_t Allocations() {
#if defined(_WIN32)
  return 0;  // the module imports no allocator at all (ModuleImportsOnlyTheStoreAndTheEvent)
#else
  return HeapAllocationsSoFar();
#endif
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

// The reference is the device arithmetic's, so the soak selects it whatever
// the build's flavour.
class Soak : public testing::TestWithParam<SoakedEngine> {
 protected:
  const test_support::ScopedEngineArithmetic deviceArithmetic_{EQ_ARITHMETIC_DEVICE};
};

TEST_P(Soak, EveryBlockIsFilteredWithARecordTheWriterWrote) {
  const SoakedEngine& engine = GetParam();
  const SoakStore store;
  std::mt19937 random(20240613);
  // The first record is there before the engine opens.
  std::vector<EQ_Settings> written = {RandomSettings(random)};
  written[0].Enabled = 1;
  StoreSettingsFromOtherProcess(written[0]);
  SoakChecker checker(kRateIndex);

  EQ_StreamParams stream{};
  ASSERT_EQ(engine.open(&stream), EQ_OK);
  SoakWriter writer(static_cast<std::uint32_t>(random()));
  std::uniform_int_distribution<std::int32_t> channelCount(1, EQ_MAX_CHANNELS);
  std::uniform_int_distribution<std::size_t> frameCount(0, 300);
  std::uniform_int_distribution<int> quieter(0, 15);
  std::uint64_t blocks = 0, allocations = 0, unexplained = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
  while (std::chrono::steady_clock::now() < deadline && unexplained < 5) {
    const std::int32_t channels = channelCount(random);
    Samples input(frameCount(random) * static_cast<std::size_t>(channels));
    const int peak = 32768 >> quieter(random);
    std::uniform_int_distribution<int> sample(-peak, peak - 1);
    for (std::int16_t& value : input) value = static_cast<std::int16_t>(sample(random));
    Samples output(input.size(), kUntouched);
    static std::int16_t none[1];  // where an empty block starts: never null
    stream.InBuffer = input.empty() ? none : input.data();
    stream.InLength = static_cast<std::int32_t>(input.size() * 2);
    stream.OutBuffer = output.empty() ? none : output.data();
    stream.Channels = channels;
    stream.RateIndex = kRateIndex;

    writer.Take(written);
    const std::uint32_t allocatedBefore = Allocations();
    const std::int32_t status = engine.process(&stream);
    allocations += static_cast<std::uint32_t>(Allocations() - allocatedBefore);
    writer.Take(written);
    ++blocks;
    if (!checker.Explain(written, status, input, output, channels, kUntouched)) {
      ++unexplained;
      ADD_FAILURE() << "block " << blocks << " (status " << status << ", " << channels
                    << " channels, " << input.size() << " samples) matches no record written from "
                    << checker.Earliest() << " to " << written.size();
    }
  }
  EXPECT_TRUE(writer.Stop(written)) << "the writer failed";
  engine.close(&stream);

  const std::uint64_t writes = written.size() - 1;
  std::cout << "soak (" << engine.name << ", " << SoakSeconds() << " s): " << blocks << " blocks, "
            << writes << " writes, " << checker.Changes() << " changes taken up, " << allocations
            << " allocations\n";
  RecordProperty("blocks", std::to_string(blocks));
  RecordProperty("writes", std::to_string(writes));
  RecordProperty("changes", std::to_string(checker.Changes()));
  EXPECT_EQ(unexplained, 0u);
  EXPECT_EQ(allocations, 0u);
  // The two really ran side by side: the engine took up many of the writes.
  EXPECT_GE(writes, 20u);
  EXPECT_GE(checker.Changes(), 10u);
}

// The counter sees every kind of allocation: tests/eq_allocation_test.cpp
// checks it (AllocationCounter.SeesEveryKindOfAllocation).

INSTANTIATE_TEST_SUITE_P(Engines, Soak, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<SoakedEngine>& engine) {
                           return std::string(engine.param.name);
                         });

}  // namespace
