// The plugins publishing their output's meter levels for the settings page
// while they follow the store, in paced blocks as a host's audio thread runs
// them: LADSPA (which has no output ports for them) and LV2, polling on
// their own thread or in the host's worker. The record names the instance,
// shows the output's loudest band the highest and is withdrawn when the instance is
// deactivated; an instance that does not follow, or stops, publishes
// nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

#include "live_levels.h"
#include "plugin_hosts.h"
#include "settings_fixtures.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using plugin_test::LadspaStereo;
using plugin_test::Lv2Stereo;
using plugin_test::StereoBlock;

constexpr double kRateHz = 48000;
constexpr std::uint32_t kBlockFrames = 240;  // 5 ms
// Two tones as loud, where bands 4 and 9 of the meter read at 48000 Hz (5
// and 16 / 256 of the rate): near the centres of the equalizer's 1 kHz
// band, cut, and of its 3 kHz band, raised. Of the output, band 9 reads the
// highest; of the input, either.
constexpr double kCutHz = 5 * kRateHz / 256, kRaisedHz = 16 * kRateHz / 256;
constexpr int kBand = 9;
// -40 dBFS: the meter's linear scale reaches 100 at about -32 dBFS.
constexpr double kAmplitude = 0.01;

// Plays `blocks` paced blocks of the tone through `run`, calling `look`
// after each.
void Play(const std::function<void(StereoBlock&)>& run, int blocks, std::uint64_t& frame,
          const std::function<void()>& look) {
  StereoBlock audio(kBlockFrames);
  for (int block = 0; block < blocks; ++block) {
    for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++frame) {
      const double t = 2 * std::numbers::pi * static_cast<double>(frame) / kRateHz;
      audio.In[0][i] = audio.In[1][i] =
          static_cast<float>(kAmplitude * (std::cos(kCutHz * t) + std::cos(kRaisedHz * t)));
    }
    run(audio);
    look();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the records read while an instance plays.
struct Seen {
  int Records = 0;  // reads that found a record
  int Loud = 0;     // of them, records whose highest level is over 10
  int InTheBand = 0;
  std::string Source;
  std::uint64_t LastSequence = 0;
};

void LookAt(Seen& seen, std::int64_t shownForMs = live_levels::kShownForMs) {
  live_levels::ShownLevels shown;
  if (!live_levels::ReadShownLevels(&shown, shownForMs)) return;
  ++seen.Records;
  seen.Source = shown.Source;
  seen.LastSequence = shown.Sequence;
  EXPECT_EQ(shown.RateHz, 48000);
  const auto highest = std::max_element(std::begin(shown.Levels), std::end(shown.Levels));
  if (*highest <= 10) return;
  ++seen.Loud;
  if (highest - std::begin(shown.Levels) == kBand) ++seen.InTheBand;
}

class PublishedLevels : public testing::Test {
 protected:
  void SetUp() override {
    EQ_Settings settings = test_support::FlatSettings(6);
    settings.BandDb[4] = -16;
    settings.BandDb[5] = 6;
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  // Plays 0.6 s while following, then 0.4 s without, then ends with `end`.
  template <typename Plugin>
  void ExpectPublishedWhileFollowing(Plugin& plugin, const std::string& source,
                                     const std::function<void()>& end) {
    plugin.Controls[eq_plugin::kFollowStorePort] = 1;
    plugin.Activate();
    std::uint64_t frame = 0;
    Seen following;
    Play([&](StereoBlock& audio) { plugin.Run(audio); }, 120, frame, [&] { LookAt(following); });
    EXPECT_EQ(following.Source, source);
    EXPECT_GT(following.Records, 60) << "of 120 blocks";
    EXPECT_GT(following.Loud, following.Records / 2);
    EXPECT_EQ(following.InTheBand, following.Loud) << "the raised tone's band is the highest";

    // Records of the last 100 ms only: none are written once it stops following.
    plugin.Controls[eq_plugin::kFollowStorePort] = 0;
    Play([&](StereoBlock& audio) { plugin.Run(audio); }, 40, frame, [] {});
    Seen after;
    Play([&](StereoBlock& audio) { plugin.Run(audio); }, 40, frame, [&] { LookAt(after, 100); });
    EXPECT_EQ(after.Records, 0) << "records renewed after following stopped";

    plugin.Controls[eq_plugin::kFollowStorePort] = 1;
    Seen again;
    Play([&](StereoBlock& audio) { plugin.Run(audio); }, 40, frame, [&] { LookAt(again, 100); });
    EXPECT_GT(again.Records, 0) << "following again publishes again";
    end();
    live_levels::ShownLevels shown;
    EXPECT_FALSE(live_levels::ReadShownLevels(&shown)) << "the record stayed after deactivation";
  }

  test_support::TempStore store_;
};

TEST_F(PublishedLevels, LadspaPublishesFromItsOwnThreadWhileFollowing) {
  auto plugin = std::make_unique<LadspaStereo>(EQ_TEST_LADSPA_PLUGIN, kRateHz);
  ExpectPublishedWhileFollowing(*plugin, "LADSPA eq10_stereo", [&] { plugin.reset(); });
}

TEST_F(PublishedLevels, Lv2PublishesFromItsOwnThreadWhileFollowing) {
  Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, false);
  ExpectPublishedWhileFollowing(plugin, "LV2 eq10_stereo", [&] { plugin.Deactivate(); });
}

TEST_F(PublishedLevels, Lv2PublishesFromTheHostsWorkerWhileFollowing) {
  Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, true);
  ExpectPublishedWhileFollowing(plugin, "LV2 eq10_stereo", [&] { plugin.Deactivate(); });
  EXPECT_GT(plugin.WorkDone(), 0);
}

// Its level ports show the tone; the page is shown nothing, whether it
// polls on its own thread or in the host's worker.
TEST_F(PublishedLevels, AnInstanceThatDoesNotFollowPublishesNothing) {
  for (const bool withWorker : {false, true}) {
    SCOPED_TRACE(withWorker ? "the host's worker" : "its own thread");
    Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, withWorker);
    plugin.Activate();
    std::uint64_t frame = 0;
    Seen seen;
    Play([&](StereoBlock& audio) { plugin.Run(audio); }, 80, frame, [&] { LookAt(seen); });
    EXPECT_EQ(seen.Records, 0);
    EXPECT_GT(*std::max_element(plugin.Levels.begin(), plugin.Levels.end()), 10.0f)
        << "the level ports show the tone";
  }
}

}  // namespace
