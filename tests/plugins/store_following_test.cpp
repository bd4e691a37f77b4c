// The plugins following the settings store while they play, in paced blocks
// as a host's audio thread runs them: a change made by eqctl reaches the
// output within a bounded number of blocks, for several followers at once
// (two instances and a player's engine, which consumes the change signal),
// and through the host's LV2 worker too; a value that cannot be read leaves
// the settings in force.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "equalizer.h"
#include "plugin_hosts.h"
#include "programs.h"
#include "settings_fixtures.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "store_follower.h"
#include "temp_store.h"

namespace {

using plugin_test::LadspaStereo;
using plugin_test::Lv2Stereo;
using plugin_test::StereoBlock;

constexpr double kRateHz = 48000;
constexpr std::uint32_t kBlockFrames = 240;  // 5 ms
// A change must be heard within 1 s of audio: the worker reads the value at
// least every 200 ms even when someone else consumed the signal.
constexpr int kMostBlocksToFollow = 200;
// A 1 kHz tone at -12 dBFS; band 4 of the 48000 Hz set is centred on it, so
// +12 dB there makes the output's peak four times as high.
constexpr double kToneHz = 1000, kToneAmplitude = 0.25;
constexpr float kBoostedPeak = 0.6f;

void FillTone(StereoBlock& block, std::uint64_t& frame) {
  for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++frame) {
    const double phase = 2 * std::numbers::pi * kToneHz / kRateHz * static_cast<double>(frame);
    block.In[0][i] = block.In[1][i] = static_cast<float>(kToneAmplitude * std::sin(phase));
  }
}

void Eqctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{test_support::ToolPath("eqctl")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const test_support::ProgramResult result = test_support::RunProgram(command);
  ASSERT_EQ(result.Status, 0) << result.Err;
}

void StoreFlatSettings() {
  Eqctl({"set", "--on", "--preamp", "6", "--bands", "0,0,0,0,0,0,0,0,0,0"});
}

// Something that plays the tone block by block and gives the output's peak.
struct Follower {
  std::string Name;
  std::function<float(StereoBlock&)> Run;
  int BoostedAtBlock = -1;
};

// Plays `blocks` paced blocks through every follower; records the first
// block at which each one's output is boosted.
void Play(std::vector<Follower>& followers, int blocks, int& block, std::uint64_t& frame) {
  StereoBlock audio(kBlockFrames);
  for (int end = block + blocks; block < end; ++block) {
    FillTone(audio, frame);
    for (Follower& follower : followers) {
      if (follower.Run(audio) > kBoostedPeak && follower.BoostedAtBlock < 0) {
        follower.BoostedAtBlock = block;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Flat for a while, then eqctl boosts band 4: every follower must follow.
void ExpectEveryFollowerTakesUpTheBoost(std::vector<Follower>& followers) {
  int block = 0;
  std::uint64_t frame = 0;
  Play(followers, 40, block, frame);
  for (const Follower& follower : followers) {
    EXPECT_EQ(follower.BoostedAtBlock, -1) << follower.Name << " was boosted before the change";
  }
  Eqctl({"set", "--band", "4=12"});
  const int changedAt = block;
  for (int waited = 0; waited < kMostBlocksToFollow; waited += 10) {
    Play(followers, 10, block, frame);
    bool all = true;
    for (const Follower& follower : followers) all = all && follower.BoostedAtBlock >= 0;
    if (all) break;
  }
  for (const Follower& follower : followers) {
    ASSERT_GE(follower.BoostedAtBlock, 0) << follower.Name << " did not take up the change within "
                                          << kMostBlocksToFollow << " blocks";
    EXPECT_LE(follower.BoostedAtBlock - changedAt, kMostBlocksToFollow) << follower.Name;
    std::printf("%s followed after %d blocks of 5 ms\n", follower.Name.c_str(),
                follower.BoostedAtBlock - changedAt);
  }
}

Follower PluginFollower(const std::string& name, auto& plugin) {
  plugin.Controls[eq_plugin::kFollowStorePort] = 1;
  plugin.Activate();
  return {name, [&plugin](StereoBlock& audio) {
            plugin.Run(audio);
            return audio.Peak();
          }};
}

void Store(const EQ_Settings& settings) {
  ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
}

// Poll by poll: a raise still up is read at once and left up for the
// engine; one that the engine consumed first is found by the next
// unprompted read.
TEST(StoreFollower, NeverConsumesTheSignalAndFindsARaiseOthersConsumed) {
  test_support::TempStore store;
  const EQ_Settings flat = test_support::FlatSettings(6, 0);
  EQ_Settings boosted = flat, cut = flat, taken{};
  boosted.BandDb[4] = 12;
  cut.BandDb[4] = -12;
  Store(flat);
  eq_plugin::StoreFollower follower;
  follower.SetFollowing(true);
  follower.PollOnce();
  ASSERT_TRUE(follower.TakeRecord(&taken));
  EXPECT_EQ(taken.BandDb[4], 0);

  ASSERT_TRUE(OpenChangeSignal());  // the engine's handle, as EQ_Init opens it
  EXPECT_EQ(PollSettingsChanged(), 1);
  Store(boosted);
  follower.PollOnce();
  ASSERT_TRUE(follower.TakeRecord(&taken));
  EXPECT_EQ(taken.BandDb[4], 12);
  EXPECT_EQ(PollSettingsChanged(), 1) << "the follower consumed the engine's raise";

  Store(cut);
  EXPECT_EQ(PollSettingsChanged(), 1);
  bool found = false;
  for (std::uint32_t poll = 0; poll < eq_plugin::StoreFollower::kReadEveryPolls && !found; ++poll) {
    follower.PollOnce();
    found = follower.TakeRecord(&taken);
  }
  ASSERT_TRUE(found) << "a consumed raise was not picked up within "
                     << eq_plugin::StoreFollower::kReadEveryPolls << " polls";
  EXPECT_EQ(taken.BandDb[4], -12);

  // Not following, nothing is read; following again, the first poll reads.
  follower.SetFollowing(false);
  Store(flat);
  EXPECT_EQ(PollSettingsChanged(), 1);
  follower.PollOnce();
  EXPECT_FALSE(follower.TakeRecord(&taken));
  follower.SetFollowing(true);
  follower.PollOnce();
  ASSERT_TRUE(follower.TakeRecord(&taken));
  EXPECT_EQ(taken.BandDb[4], 0);
  CloseChangeSignal();
}

// The follower's own thread polls every kPollPeriodMs, neither faster nor
// much slower. With the signal left raised every poll reads the value, so
// the value file's opens, seen through inotify, count the polls.
TEST(StoreFollower, ItsOwnThreadPollsAtItsStatedRate) {
  test_support::TempStore store;
  Store(test_support::FlatSettings(6, 0));
  const std::string value = store.ValuePath();
  const std::string folder = value.substr(0, value.rfind('/'));
  const std::string name = value.substr(value.rfind('/') + 1);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
  auto opensSoFar = [&] {
    int opens = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && name == event->name) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  };

  eq_plugin::StoreFollower follower;
  follower.SetFollowing(true);
  follower.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  opensSoFar();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int polls = opensSoFar();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  follower.Stop();
  close(watch);
  const double stated = seconds * 1000 / eq_plugin::StoreFollower::kPollPeriodMs;
  std::printf("%d polls in %.3f s; %.1f at the stated rate\n", polls, seconds, stated);
  EXPECT_LE(polls, stated + 2) << "the thread polls too often";
  // Wider: a loaded machine wakes the thread late, never early.
  EXPECT_GE(polls, stated * 3 / 4) << "the thread polls too seldom";
}

TEST(StoreFollowing, TwoInstancesAndAPlayersEngineAllTakeUpAChangeMadeByEqctl) {
  test_support::TempStore store;
  StoreFlatSettings();
  LadspaStereo first(EQ_TEST_LADSPA_PLUGIN, kRateHz), second(EQ_TEST_LADSPA_PLUGIN, kRateHz);

  // The engine polls the change signal at every block and so consumes each
  // raise, often before the plugins look.
  EQ_StreamParams stream{};
  std::vector<std::int16_t> pcm(kBlockFrames * 2);
  ASSERT_EQ(EQ_Init(&stream), EQ_OK);
  auto engine = [&](StereoBlock& audio) {
    for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        pcm[2 * i + static_cast<std::uint32_t>(channel)] =
            static_cast<std::int16_t>(std::lround(audio.In[channel][i] * 32768));
      }
    }
    stream.InBuffer = stream.OutBuffer = pcm.data();
    stream.InLength = static_cast<std::int32_t>(pcm.size() * 2);
    stream.Channels = 2;
    stream.RateIndex = 0;
    const std::int32_t status = EQ_Process(&stream);
    EXPECT_EQ(status, EQ_OK);
    float peak = 0;
    for (const std::int16_t sample : pcm) peak = std::fmax(peak, std::abs(sample) / 32768.0f);
    return peak;
  };

  std::vector<Follower> followers{PluginFollower("first plugin instance", first),
                                  PluginFollower("second plugin instance", second),
                                  {"the player's engine", engine}};
  ExpectEveryFollowerTakesUpTheBoost(followers);
  EQ_UnInit(&stream);
}

// An offline host runs blocks far faster than a poll period: what is stored
// when the instance is activated must be in force from its first block on,
// whoever polls afterwards.
TEST(StoreFollowing, TheFirstBlockAfterActivateUsesTheStoredSettings) {
  test_support::TempStore store;
  Eqctl({"set", "--on", "--preamp", "6", "--bands", "0,0,0,0,12,0,0,0,0,0"});
  LadspaStereo ladspa(EQ_TEST_LADSPA_PLUGIN, kRateHz);
  Lv2Stereo withWorker(EQ_TEST_LV2_BINARY, kRateHz, true);
  Lv2Stereo ownThread(EQ_TEST_LV2_BINARY, kRateHz, false);
  std::vector<Follower> followers{PluginFollower("LADSPA", ladspa),
                                  PluginFollower("LV2 with the host's worker", withWorker),
                                  PluginFollower("LV2 on its own thread", ownThread)};
  StereoBlock audio(kBlockFrames);
  std::uint64_t frame = 0;
  FillTone(audio, frame);
  for (Follower& follower : followers) {
    EXPECT_GT(follower.Run(audio), kBoostedPeak) << follower.Name << ": not boosted at once";
  }
}

TEST(StoreFollowing, ThroughTheHostsLv2WorkerAChangeReachesTheOutput) {
  test_support::TempStore store;
  StoreFlatSettings();
  Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, true);
  std::vector<Follower> followers{PluginFollower("LV2 instance with the host's worker", plugin)};
  ExpectEveryFollowerTakesUpTheBoost(followers);
  EXPECT_GT(plugin.WorkDone(), 0) << "the store was not polled in the host's worker";
}

// A host's worker may leave a request unanswered across deactivate (busy,
// or dropping its queue on deactivate): after the next activate the instance
// asks again, and when the answers come at last it goes on asking.
TEST(StoreFollowing, ARequestUnansweredAtDeactivateDoesNotStopPollsAfterActivate) {
  test_support::TempStore store;
  StoreFlatSettings();
  Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, true);
  plugin.HoldWork(true);
  plugin.Controls[eq_plugin::kFollowStorePort] = 1;
  plugin.Activate();
  StereoBlock audio(kBlockFrames);
  // 20 blocks are 100 ms, four poll periods: one request, left pending.
  auto runPollPeriods = [&] {
    for (int block = 0; block < 20; ++block) plugin.Run(audio);
  };
  runPollPeriods();
  EXPECT_EQ(plugin.WorkScheduled(), 1) << "asked again while a request was pending";
  plugin.Deactivate();
  plugin.Activate();
  runPollPeriods();
  EXPECT_EQ(plugin.WorkScheduled(), 2) << "no request after activate";

  plugin.HoldWork(false);
  for (int wait = 0; wait < 1000 && plugin.WorkDone() < 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(plugin.WorkDone(), 2);
  runPollPeriods();
  EXPECT_GT(plugin.WorkScheduled(), 2) << "no request after the answers came";
}

TEST(StoreFollowing, WithoutOneTheInstancePollsOnAThreadOfItsOwn) {
  test_support::TempStore store;
  StoreFlatSettings();
  Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, false);
  std::vector<Follower> followers{PluginFollower("LV2 instance without a worker", plugin)};
  ExpectEveryFollowerTakesUpTheBoost(followers);
}

TEST(StoreFollowing, NothingStoredPassesTheInputAndAnUnreadableValueKeepsTheSettings) {
  test_support::TempStore store;
  LadspaStereo plugin(EQ_TEST_LADSPA_PLUGIN, kRateHz);
  plugin.Controls[eq_plugin::kFollowStorePort] = 1;
  plugin.Activate();
  StereoBlock audio(kBlockFrames);
  // Values that 16 bits cannot hold: switched off, they pass unchanged.
  for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
    audio.In[0][i] = 0.1234567f + 1e-6f * static_cast<float>(i);
    audio.In[1][i] = -audio.In[0][i];
  }
  for (int block = 0; block < 20; ++block) {
    plugin.Run(audio);
    ASSERT_EQ(audio.Out[0], audio.In[0]) << "block " << block;
    ASSERT_EQ(audio.Out[1], audio.In[1]) << "block " << block;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Stored and boosted: followed; then a value of 60 bytes, which the engine
  // refuses too, raised: the boost stays.
  Eqctl({"set", "--on", "--preamp", "6", "--band", "4=12"});
  std::vector<Follower> followers{{"plugin", [&](StereoBlock& a) {
                                     plugin.Run(a);
                                     return a.Peak();
                                   }}};
  int block = 0;
  std::uint64_t frame = 0;
  Play(followers, kMostBlocksToFollow, block, frame);
  ASSERT_GE(followers[0].BoostedAtBlock, 0) << "the stored settings were not taken up";

  test_support::WriteFile(store.ValuePath(), std::vector<std::uint8_t>(60, 0));
  ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
  StereoBlock after(kBlockFrames);
  for (int i = 0; i < 100; ++i) {
    FillTone(after, frame);
    plugin.Run(after);
    ASSERT_GT(after.Peak(), kBoostedPeak) << "block " << i << " after the unreadable value";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
