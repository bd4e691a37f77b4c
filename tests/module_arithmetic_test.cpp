// The shared module as a host loads it: its calls filter in the arithmetic
// of the build's flavour (the EQ_MODULE_ARITHMETIC option), which the build
// tells this program separately.
#include <gtest/gtest.h>

#include <vector>

#include "equalizer.h"
#include "fresh_store.h"
#include "writer_process.h"

namespace {

using namespace test_support;
using Samples = std::vector<std::int16_t>;

TEST(ModuleArithmetic, CallsFilterInTheBuildsFlavour) {
  FreshStore store;
  EQ_Settings settings = FlatSettings();
  settings.BandDb[4] = 6;
  StoreSettingsFromOtherProcess(settings);
  Samples input(8, 0), output(8, 0);
  input[0] = 10000;
  EQ_StreamParams stream{input.data(), 16, 0, output.data(), 0, 0, 1, 0};
  ASSERT_EQ(EQ_Init(&stream), EQ_OK);
  ASSERT_EQ(EQ_Process(&stream), EQ_OK);
  EQ_UnInit(&stream);

  // Rate index 0, band 4 at +6 dB: the devices' impulse response, and the
  // clean arithmetic's from the same coefficient words.
  const Samples device = {5219, 416, 368, 318, 268, 217, 167, 119};
  const Samples clean = {5220, 417, 369, 321, 270, 221, 171, 124};
  EXPECT_EQ(output, EQ_TEST_MODULE_IS_CLEAN ? clean : device);
}

}  // namespace
