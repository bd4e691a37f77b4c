// eqhost at sampling rates without a stored coefficient set: the set it
// derives puts the bands where the plot draws them, and its output is the
// plugin's in a real host, sample for sample.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "programs.h"
#include "response.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

class EqhostRates : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  static void Store(const EQ_Settings& settings) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  static ProgramResult Eqhost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ToolPath("eqhost"));
    return RunProgram(arguments);
  }

  TempStore store_;
};

// The gain in dB from `input` to `output` of a tone at `hz`, over their last
// half second (whole cycles of every tone below), where the filters have
// settled.
double ToneGainDb(const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& output,
                  double hz, double rate) {
  const auto amplitude = [&](const std::vector<std::int16_t>& samples) {
    const auto count = static_cast<std::size_t>(rate / 2);
    double sine = 0, cosine = 0;
    for (std::size_t n = samples.size() - count; n < samples.size(); ++n) {
      const double phase = 2 * std::numbers::pi * hz * double(n) / rate;
      sine += samples[n] * std::sin(phase);
      cosine += samples[n] * std::cos(phase);
    }
    return std::hypot(sine, cosine);
  };
  return 20 * std::log10(amplitude(output) / amplitude(input));
}

TEST_F(EqhostRates, AToneAtABandsCentreAt96kHzPeaksWhereThePlotSays) {
  constexpr double kRate = 96000;
  EQ_Settings settings = FlatSettings(0);
  settings.BandDb[4] = 12;  // 1000 Hz at 44100 and 48000 Hz
  Store(settings);
  const double tones[] = {250, 500, 700, 1000, 1400, 2000, 4000};
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    eq_response::EngineResponse Plot;
    double Peak;  // the tone that comes out loudest
  } cases[] = {
      {"the rate's own set", {}, eq_response::EngineResponse::ForRate(settings, kRate), 1000},
      // The stored 48000 Hz set, forced, has every centre at twice its
      // frequency here.
      {"--rate-index 0", {"--rate-index", "0"}, eq_response::EngineResponse(settings, 0), 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    double loudest = -100, loudestHz = 0;
    for (const double hz : tones) {
      SCOPED_TRACE(std::to_string(hz) + " Hz");
      Sound tone{{}, 1, static_cast<int>(kRate), 0};
      for (int n = 0; n < 3 * kRate / 4; ++n) {
        tone.Samples.push_back(static_cast<std::int16_t>(
            std::lround(8000 * std::sin(2 * std::numbers::pi * hz * n / kRate))));
      }
      WriteSound(Path("tone.wav"), tone);
      std::vector<std::string> arguments = {Path("tone.wav"), Path("out.wav")};
      arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
      const ProgramResult result = Eqhost(arguments);
      ASSERT_EQ(result.Status, 0) << result.Err;
      EXPECT_EQ(result.Err, "");  // no notice about the rate
      const double gain = ToneGainDb(tone.Samples, ReadSound(Path("out.wav")).Samples, hz, kRate);
      EXPECT_NEAR(gain, c.Plot.GainDb(hz / kRate), 0.02);
      if (gain > loudest) {
        loudest = gain;
        loudestHz = hz;
      }
    }
    EXPECT_EQ(loudestHz, c.Peak);
    EXPECT_NEAR(loudest, 12 - 6.02, 0.05);  // the band's level, less the output's halving
  }
}

#ifdef EQ_TEST_LADSPA_DIR
// sox as the plugins' tests run it: each arithmetic through the LADSPA
// plugin's control, the settings through its ports.
constexpr char kSox[] = "/usr/bin/sox";

TEST_F(EqhostRates, AtRatesWithoutAStoredSetTheOutputIsThePluginsInSox) {
  ASSERT_EQ(access(kSox, X_OK), 0) << kSox << " is missing (scripts/setup-machine installs it)";
  ASSERT_EQ(setenv("LADSPA_PATH", EQ_TEST_LADSPA_DIR, 1), 0);
  EQ_Settings settings = FlatSettings(3);
  const std::int32_t bands[EQ_BAND_COUNT] = {8, 6, 3, 1, 0, 0, -2, 4, 5, -6};
  std::copy(std::begin(bands), std::end(bands), settings.BandDb);
  Store(settings);
  for (const int rate : {96000, 192000, 32000}) {
    const ProgramResult made =
        RunProgram({ToolPath("eqsignal"), Path("in.wav"), "--kind", "both", "--seconds", "1",
                    "--rate", std::to_string(rate), "--channels", "2"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    for (const char* arithmetic : {"clean", "device"}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + arithmetic + " arithmetic");
      ProgramResult result =
          Eqhost({Path("in.wav"), Path("eqhost.wav"), "--arithmetic", arithmetic});
      ASSERT_EQ(result.Status, 0) << result.Err;
      // Nothing but, in the device arithmetic above 48000 Hz, whose low
      // bands' offset reaches full scale there, the count of what clipped.
      if (std::string(arithmetic) == "device" && rate > 48000) {
        EXPECT_TRUE(result.Err.starts_with("eqhost: " + Path("in.wav") + ": ")) << result.Err;
        EXPECT_NE(result.Err.find(" samples clipped, up to +"), std::string::npos) << result.Err;
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
      } else {
        EXPECT_EQ(result.Err, "");
      }
      // -D: no dither, which would change what the plugin gave.
      std::vector<std::string> sox = {kSox,
                                      "-D",
                                      Path("in.wav"),
                                      Path("sox.wav"),
                                      "ladspa",
                                      "dizuvuzivaz_eq10",
                                      "eq10_stereo",
                                      "1",
                                      std::to_string(settings.PreampDb)};
      for (const std::int32_t level : bands) sox.push_back(std::to_string(level));
      sox.insert(sox.end(), {std::string(arithmetic) == "device" ? "1" : "0", "0"});
      result = RunProgram(sox);
      ASSERT_EQ(result.Status, 0) << result.Err;
      const std::vector<std::int16_t> fromPlugin = ReadSound(Path("sox.wav")).Samples;
      EXPECT_TRUE(ReadSound(Path("eqhost.wav")).Samples == fromPlugin);

      // Which a stored set, the nearest one forced, would not give.
      result = Eqhost({Path("in.wav"), Path("stored.wav"), "--arithmetic", arithmetic,
                       "--rate-index", rate > 48000 ? "0" : "1"});
      ASSERT_EQ(result.Status, 0) << result.Err;
      EXPECT_FALSE(ReadSound(Path("stored.wav")).Samples == fromPlugin);
    }
  }
}
#endif

}  // namespace
