// One filter-bank instance with its own stream record, for the tests that
// drive PrepareFilters and RunFilters without the exported calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filter_bank.h"

namespace test_support {

// What an output sample holds where a block writes nothing.
inline constexpr std::int16_t kUntouched = 0x5A5A;

struct FilterBankInstance {
  EQ_State state{};
  EQ_StreamParams stream{};

  explicit FilterBankInstance(const EQ_Settings& settings, std::int32_t rateIndex = 0,
                              EQ_Arithmetic arithmetic = EQ_ARITHMETIC_DEVICE) {
    state.Stream = &stream;
    state.Settings = settings;
    state.Arithmetic = arithmetic;
    stream.RateIndex = rateIndex;
  }

  // Prepares and filters one block; bytes of `inLength` (default: all) beyond
  // the last whole frame keep kUntouched in the result.
  std::vector<std::int16_t> Run(const std::vector<std::int16_t>& input, std::int32_t channels = 1,
                                std::int32_t inLength = -1) {
    std::vector<std::int16_t> output(input.size(), kUntouched);
    stream.InBuffer = input.data();
    stream.OutBuffer = output.data();
    stream.InLength = inLength >= 0 ? inLength : static_cast<std::int32_t>(input.size() * 2);
    stream.Channels = channels;
    EXPECT_EQ(PrepareFilters(state, state.Settings), EQ_OK);
    EXPECT_EQ(RunFilters(state), EQ_OK);
    return output;
  }

  // Makes the next Run rebuild from new settings, as a re-read would.
  void ChangeSettings(const EQ_Settings& settings) {
    state.Settings = settings;
    state.FiltersReady = 0;
  }
};

}  // namespace test_support
