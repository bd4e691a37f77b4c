// The clean arithmetic's silence in a plugin host: a band switched while a
// tone plays leaves its sections in a state from which the quantizer can
// cycle for ever, and a quarter of a second into the silence after the tone
// the silence rule must have ended that, whether the switch came through the
// instance's control ports or through the settings store, written by eqctl,
// that the instance follows.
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

#include "plugin_hosts.h"
#include "programs.h"
#include "switching_cases.h"
#include "temp_store.h"

namespace {

using plugin_test::LadspaStereo;
using plugin_test::StereoBlock;
using test_support::kSwitchingCases;
using test_support::SwitchingCase;

constexpr double kRateHz = 48000;
constexpr std::uint32_t kBlockFrames = 1024;
constexpr int kToneBlocks = 282;           // about 6 s
constexpr int kSilenceBlocks = 141;        // about 3 s
constexpr std::size_t kLimit = 48000 / 4;  // Z of the 48000 Hz set

struct Played {
  std::vector<float> Output;  // both channels, block after block
  std::size_t NonZeroAfterLimit = 0;
};

// A 1 kHz tone at -20 dBFS on 16-bit steps, so that the plugin takes it
// as it is, then silence; `switchTo(db)` runs before each switch's block.
Played Play(LadspaStereo& plugin, const SwitchingCase& c,
            const std::function<void(int)>& switchTo) {
  Played played;
  StereoBlock audio(kBlockFrames);
  std::uint64_t frame = 0;
  std::size_t silent = 0;
  for (int block = 0; block < kToneBlocks + kSilenceBlocks; ++block) {
    for (const test_support::Switch& change : c.Switches) {
      if (change.Block == block) switchTo(change.Db);
    }
    for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++frame) {
      const double tone =
          block < kToneBlocks
              ? std::round(3277 * std::sin(2 * std::numbers::pi * 1000 / kRateHz * double(frame)))
              : 0;
      audio.In[0][i] = audio.In[1][i] = static_cast<float>(tone / 32768);
    }
    plugin.Run(audio);
    for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
      for (const auto& channel : audio.Out) played.Output.push_back(channel[i]);
      if (block < kToneBlocks) continue;
      if (silent++ < kLimit) continue;
      for (const auto& channel : audio.Out) played.NonZeroAfterLimit += channel[i] != 0;
    }
  }
  return played;
}

void Eqctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{test_support::ToolPath("eqctl")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const test_support::ProgramResult result = test_support::RunProgram(command);
  ASSERT_EQ(result.Status, 0) << result.Err;
}

// Waits until someone reads the settings value after this call: the
// instance's follower, which reads it at each poll while the change signal
// is up (no engine here consumes it).
class ValueReads {
 public:
  explicit ValueReads(const std::string& valuePath)
      : name_(valuePath.substr(valuePath.rfind('/') + 1)),
        watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(watch_, 0);
    EXPECT_GE(inotify_add_watch(watch_, valuePath.substr(0, valuePath.rfind('/')).c_str(),
                                IN_CLOSE_NOWRITE),
              0);
  }
  ~ValueReads() { close(watch_); }

  bool WaitForNextRead() {
    Drain();
    for (int waited = 0; waited < 400; ++waited) {
      if (Drain()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  bool Drain() {
    bool read = false;
    alignas(inotify_event) char events[16 * 1024];
    for (ssize_t got; (got = ::read(watch_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && name_ == event->name) read = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return read;
  }

  std::string name_;
  int watch_;
};

}  // namespace

// Without the silence rule the LADSPA instance left 266 non-zero samples on
// each channel in the 2.75 s after Z for 12 -> 0 -> 12, and 132 for 0 -> 12.
TEST(SilenceAfterASwitch, ThroughTheControlPortsOrTheStoreTheSilenceEndsInZeros) {
  test_support::TempStore store;
  for (const SwitchingCase& c : kSwitchingCases) {
    SCOPED_TRACE(c.What);
    LadspaStereo byPorts(EQ_TEST_LADSPA_PLUGIN, kRateHz);
    byPorts.Controls[eq_plugin::kFirstBandPort + 4] = static_cast<float>(c.StartDb);
    byPorts.Activate();
    const Played ports = Play(byPorts, c, [&](int db) {
      byPorts.Controls[eq_plugin::kFirstBandPort + 4] = static_cast<float>(db);
    });
    EXPECT_EQ(ports.NonZeroAfterLimit, 0u) << "through the control ports";

    // The same switches made by eqctl, each one read by the instance's
    // follower before the block it is for.
    Eqctl({"set", "--on", "--preamp", "6", "--bands",
           "0,0,0,0," + std::to_string(c.StartDb) + ",0,0,0,0,0"});
    LadspaStereo following(EQ_TEST_LADSPA_PLUGIN, kRateHz);
    following.Controls[eq_plugin::kFollowStorePort] = 1;
    following.Activate();
    ValueReads reads(store.ValuePath());
    const Played stored = Play(following, c, [&](int db) {
      Eqctl({"set", "--band", "4=" + std::to_string(db)});
      ASSERT_TRUE(reads.WaitForNextRead()) << "the instance did not read the store";
      // The record it read is handed to the audio side right after.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(stored.NonZeroAfterLimit, 0u) << "through the store";
    // The switches landed at the same blocks: the two outputs are one.
    EXPECT_TRUE(stored.Output == ports.Output);
  }
}
