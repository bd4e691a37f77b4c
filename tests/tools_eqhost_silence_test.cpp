// eqhost in its clean default, stepped block by block while eqctl, a
// process of its own, switches a band between two blocks of a tone: the
// silence after the tone must end in exact zeros a quarter of a second in,
// counted at the rate of the coefficient set in use, a derived one too.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "programs.h"
#include "sounds.h"
#include "switching_cases.h"
#include "temp_store.h"

namespace {

using namespace test_support;

constexpr int kBlockFrames = 1024;
constexpr int kToneBlocks = 282;
constexpr int kSilenceBlocks = 141;

void Eqctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{ToolPath("eqctl")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(command);
  ASSERT_EQ(result.Status, 0) << result.Err;
}

// A 1 kHz tone at -20 dBFS for kToneBlocks blocks, then silence.
Sound ToneThenSilence(int rate) {
  Sound sound{{}, 1, rate, 0};
  for (int n = 0; n < kToneBlocks * kBlockFrames; ++n) {
    sound.Samples.push_back(static_cast<std::int16_t>(
        std::lround(3277 * std::sin(2 * std::numbers::pi * 1000 * n / rate))));
  }
  sound.Samples.resize(sound.Samples.size() + kSilenceBlocks * kBlockFrames, 0);
  return sound;
}

// Non-zero samples of the silence after the tone, from zero number `from`
// (counted from 0) up to `to`.
std::size_t NonZero(const std::vector<std::int16_t>& output, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  const std::size_t start = std::size_t{kToneBlocks} * kBlockFrames;
  for (std::size_t n = start + from; n < start + to && n < output.size(); ++n)
    count += output[n] != 0;
  return count;
}

}  // namespace

// Without the silence rule: at 48000 Hz 266 non-zero samples in the 2.75 s
// after Z for 12 -> 0 -> 12 and 132 for 0 -> 12; at 96000 Hz, with the
// bands of a derived set, 34 and 44 in the 1.25 s after Z. There the cycle
// still sounds between 12000 and 24000 zeros (4 non-zero samples in either
// case), which a rule counting at 48000 Hz would have cut.
TEST(EqhostSilence, ABandSwitchedBetweenBlocksLeavesExactZerosFromZOn) {
  const struct {
    int Rate;
    std::size_t Limit;  // Z: a quarter of a second at the set's rate
  } rates[] = {{48000, 12000}, {96000, 24000}};
  for (const auto& rate : rates) {
    for (const SwitchingCase& c : kSwitchingCases) {
      SCOPED_TRACE(std::to_string(rate.Rate) + " Hz, " + c.What);
      TempStore store;
      WriteSound(store.Home() + "/in.wav", ToneThenSilence(rate.Rate));
      Eqctl({"set", "--on", "--preamp", "0", "--bands",
             "0,0,0,0," + std::to_string(c.StartDb) + ",0,0,0,0,0"});
      RunningProgram host({ToolPath("eqhost"), store.Home() + "/in.wav", store.Home() + "/out.wav",
                           "--step", "--arithmetic", "clean"});
      for (int block = 0; block <= c.Switches.back().Block; ++block) {
        ASSERT_NE(host.WaitForErrorLine("before block " + std::to_string(block) + ";"), "")
            << host.ErrorText();
        for (const test_support::Switch& change : c.Switches) {
          if (change.Block == block) Eqctl({"set", "--band", "4=" + std::to_string(change.Db)});
        }
        host.WriteInput("\n");
      }
      ASSERT_EQ(host.Wait(), 0) << host.ErrorText();
      const std::vector<std::int16_t> output = ReadSound(store.Home() + "/out.wav").Samples;
      ASSERT_EQ(output.size(), std::size_t{kToneBlocks + kSilenceBlocks} * kBlockFrames);

      EXPECT_EQ(NonZero(output, rate.Limit, output.size()), 0u);
      if (rate.Rate == 96000) {
        // The quantizer's cycle outlasts 48000 Hz's Z: the rule's quarter
        // second is the derived set's.
        EXPECT_GT(NonZero(output, 12000, rate.Limit), 0u);
      }
    }
  }
}
