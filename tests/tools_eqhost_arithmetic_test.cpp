// eqhost's --arithmetic, run as a program of its own, compared with the
// engine called in this process with the same arithmetic selected.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_state.h"
#include "programs.h"
#include "scoped_arithmetic.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

class EqhostArithmetic : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  // Much low end, where the two arithmetics differ most.
  static EQ_Settings LowBoost() {
    EQ_Settings settings = FlatSettings(-3);
    settings.BandDb[0] = 8;
    settings.BandDb[1] = 6;
    settings.BandDb[5] = -4;
    return settings;
  }

  // What the engine in `arithmetic` makes of `input`, in blocks of 1024
  // frames as eqhost plays them, at rate index 1.
  std::vector<std::int16_t> EngineOutput(const Sound& input, EQ_Arithmetic arithmetic) {
    const ScopedEngineArithmetic selected(arithmetic);
    std::vector<std::int16_t> samples = input.Samples;
    const auto block = static_cast<std::size_t>(1024 * input.Channels);
    EQ_StreamParams stream{};
    EXPECT_EQ(EQ_Init(&stream), EQ_OK);
    for (std::size_t start = 0; start < samples.size(); start += block) {
      stream.InBuffer = stream.OutBuffer = samples.data() + start;
      stream.InLength = static_cast<std::int32_t>(std::min(block, samples.size() - start) * 2);
      stream.Channels = input.Channels;
      stream.RateIndex = 1;
      EXPECT_EQ(EQ_Process(&stream), EQ_OK);
    }
    EQ_UnInit(&stream);
    return samples;
  }

  ProgramResult Run(const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> arguments = {ToolPath("eqhost"), Path("in.wav"), Path(output)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments);
  }

  TempStore store_;
};

TEST_F(EqhostArithmetic, EachArithmeticGivesWhatTheEngineGivesInIt) {
  Sound input;
  input.Channels = 2;
  input.SampleRate = 44100;
  input.Samples = Noise(2 * 5000, 3, 8000);
  WriteSound(Path("in.wav"), input);
  const EQ_Settings settings = LowBoost();
  ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);

  const std::vector<std::int16_t> device = EngineOutput(input, EQ_ARITHMETIC_DEVICE);
  const std::vector<std::int16_t> clean = EngineOutput(input, EQ_ARITHMETIC_CLEAN);
  ASSERT_NE(device, clean);
  const struct {
    std::vector<std::string> Options;
    const std::vector<std::int16_t>& Expected;
  } cases[] = {
      {{"--arithmetic", "device"}, device},
      {{"--arithmetic", "clean"}, clean},
      {{}, clean},  // whatever the module's own default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options.empty() ? "no option" : c.Options.back());
    const ProgramResult result = Run(c.Options, "out.wav");
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_TRUE(ReadSound(Path("out.wav")).Samples == c.Expected);
  }
}

TEST_F(EqhostArithmetic, AnyOtherNameIsRefusedBeforeAnythingIsWritten) {
  WriteSound(Path("in.wav"), Sound{Noise(100, 1, 1000), 1, 8000, 0});
  for (const char* name : {"exact", "Clean", ""}) {
    SCOPED_TRACE(name);
    const ProgramResult result = Run({"--arithmetic", name}, "out.wav");
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("--arithmetic " + std::string(name) + ": "), std::string::npos)
        << result.Err;
    struct stat info {};
    EXPECT_NE(stat(Path("out.wav").c_str(), &info), 0);
  }
}

}  // namespace
