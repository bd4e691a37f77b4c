// eqhost publishing its output's meter levels for the settings page while it
// plays: under the input's name, about 20 records a second, the tone's band
// the highest, withdrawn when it ends; at a rate the meter cannot read,
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "live_levels.h"
#include "programs.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

// A cosine tone of `hz` in every channel.
Sound Tone(int rate, int channels, double hz, double seconds) {
  Sound sound;
  sound.Channels = channels;
  sound.SampleRate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double value = 20000 * std::cos(2 * std::numbers::pi * hz * double(frame) / rate);
    for (int channel = 0; channel < channels; ++channel) {
      sound.Samples.push_back(static_cast<std::int16_t>(std::lround(value)));
    }
  }
  return sound;
}

class EqhostLevels : public testing::Test {
 protected:
  void SetUp() override {
    const EQ_Settings flat = FlatSettings();
    ASSERT_EQ(settings_writer::WriteSettingsValue(&flat, sizeof flat), 0);
  }

  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  TempStore store_;
};

// The records seen while `program` runs, a new one whenever the sequence moves on.
std::vector<live_levels::ShownLevels> Watch(RunningProgram& program, int* status) {
  std::vector<live_levels::ShownLevels> seen;
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    *status = program.Wait(30);
    ended = true;
  });
  // Once more after the program has ended: its record must be gone by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool last = false; !last && std::chrono::steady_clock::now() < deadline;) {
    last = ended;
    live_levels::ShownLevels shown;
    if (live_levels::ReadShownLevels(&shown) &&
        (seen.empty() || seen.back().Sequence != shown.Sequence)) {
      seen.push_back(shown);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  return seen;
}

TEST_F(EqhostLevels, APlayingRunPublishesItsOutputsLevelsAndWithdrawsThemAtItsEnd) {
  // Band 5 of the meter at 44100 Hz reads 6/256 of the rate, 1033.6 Hz.
  constexpr double kSeconds = 1.5;
  WriteSound(Path("tone.wav"), Tone(44100, 2, 6 * 44100.0 / 256, kSeconds));
  RunningProgram eqhost({ToolPath("eqhost"), "--realtime", Path("tone.wav"), Path("out.wav")});
  int status = 0;
  const std::vector<live_levels::ShownLevels> seen = Watch(eqhost, &status);
  ASSERT_EQ(status, 0) << eqhost.ErrorText();

  ASSERT_FALSE(seen.empty()) << "nothing was published";
  live_levels::ShownLevels last;
  EXPECT_FALSE(live_levels::ReadShownLevels(&last)) << "the record stayed after the run";
  const std::uint64_t records = seen.back().Sequence - seen.front().Sequence + 1;
  EXPECT_GE(records, 10 * kSeconds) << "about 20 records a second";
  EXPECT_LE(records, 25 * kSeconds) << "about 20 records a second";
  int loud = 0;
  for (const live_levels::ShownLevels& shown : seen) {
    EXPECT_EQ(shown.Source, "eqhost tone.wav");
    EXPECT_EQ(shown.RateHz, 44100);
    // The meter correlates with a cosine only: a window that meets the
    // tone near a quarter period reads low in every band.
    const auto highest = std::max_element(std::begin(shown.Levels), std::end(shown.Levels));
    if (*highest < 10) continue;
    ++loud;
    EXPECT_EQ(highest - std::begin(shown.Levels), 5) << "record " << shown.Sequence;
  }
  EXPECT_GT(loud, int(seen.size()) / 2) << "of " << seen.size() << " records";
}

// The meter reads 8000 to 48000 Hz and the first channel of any number.
TEST_F(EqhostLevels, ItPublishesAtTheRatesTheMeterReadsWhateverItsChannels) {
  struct Case {
    int rate, channels;
    bool published;
  } cases[] = {{8000, 1, true}, {48000, 8, true}, {96000, 2, false}, {7999, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    WriteSound(Path("tone.wav"), Tone(c.rate, c.channels, 500, 0.4));
    RunningProgram eqhost({ToolPath("eqhost"), "--realtime", Path("tone.wav"), Path("out.wav")});
    int status = 0;
    const std::vector<live_levels::ShownLevels> seen = Watch(eqhost, &status);
    ASSERT_EQ(status, 0) << eqhost.ErrorText();
    EXPECT_EQ(!seen.empty(), c.published);
    for (const live_levels::ShownLevels& shown : seen) EXPECT_EQ(shown.RateHz, c.rate);
  }
}

}  // namespace
