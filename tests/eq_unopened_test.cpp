// The engine before any EQ_Init in this process: no record is recorded, so
// even settings that switch it on must not lead it to filter anything.
#include <gtest/gtest.h>

#include <vector>

#include "equalizer.h"
#include "fresh_store.h"
#include "writer_process.h"

namespace {

using namespace test_support;

TEST(UnopenedEngine, NeverFiltersAndNeverReadsARecord) {
  FreshStore store;
  std::vector<std::int16_t> input(4, 1000), output(4, 7);
  EQ_StreamParams stream{input.data(), 8, 0, output.data(), 99, 0, 1, 1};

  EXPECT_EQ(EQ_Process(&stream), EQ_DISABLED);  // the cleared copy is switched off
  StoreSettingsFromOtherProcess(FlatSettings(3));
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(EQ_Process(&stream), EQ_ERR_INVALID);
  EXPECT_EQ(output, std::vector<std::int16_t>(4, 7));
  EXPECT_EQ(stream.OutLength, 99);
  EXPECT_EQ(EQ_UnInit(&stream), EQ_OK);
}

}  // namespace
