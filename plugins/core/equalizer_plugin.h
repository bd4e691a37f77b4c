// One plugin instance, whatever the plugin format: its ports, the conversion
// of float samples to the filter bank's 16-bit ones and back, the coefficient
// set of its sampling rate, where its settings come from (the control
// ports, or the settings store), and the meter levels of its output for a
// format that shows them and, while it follows the store, for the settings
// page. The filtering itself is the filter bank's, on an instance of its
// own. Knows nothing of LADSPA or LV2.
#pragma once

#include <cstdint>

#include "control_ports.h"
#include "engine_state.h"
#include "output_levels.h"
#include "published_levels.h"
#include "store_follower.h"

namespace eq_plugin {

class EqualizerPlugin {
 public:
  // How a host's worker is asked for a store poll from run(): true when the
  // request was taken. Null: the instance polls on a thread of its own.
  using ScheduleStorePoll = bool (*)(void* context);

  // `channels` 1 or 2; `source` names the instance on the settings page
  // ("LADSPA eq10_mono"). Everything the instance needs is set up here,
  // outside run(): a coefficient set is derived when the rate has no stored one.
  EqualizerPlugin(int channels, double rateHz, const char* source,
                  ScheduleStorePoll schedule = nullptr, void* scheduleContext = nullptr);

  // False for a rate that no set can be derived for (not above 0).
  static bool RateUsable(double rateHz);

  void ConnectPort(std::uint32_t port, float* data);

  // Where run() shows the output's level in meter band `band` (0 to 9), 0 to
  // 100; for formats with output controls. Levels are measured only while
  // one of these is connected.
  void ConnectLevelPort(std::uint32_t band, float* data);

  // Clears the filter histories and residues, reads the settings store, and
  // starts the store thread when no host worker polls.
  void Activate();
  // Stops the store thread and withdraws the levels published for the page.
  void Deactivate();

  // Filters `frames` frames from the input ports to the output ports, then
  // measures the output's levels for the level ports and, while following
  // the store, hands them over for the page. No allocation, lock or system call.
  void Run(std::uint32_t frames);

  // From the host's worker, for a poll requested through ScheduleStorePoll;
  // then, in the audio thread's context, StorePollAnswered.
  void PollStore() { follower_.PollOnce(); }
  void StorePollAnswered() { pollRequested_ = false; }

 private:
  // Frames filtered per call of the filter bank: the scratch block's size,
  // enough for most hosts' blocks (sox's 1024 frames, a real-time graph's
  // 64 to 1024) to take one call, and so its fixed cost once.
  static constexpr std::uint32_t kBlockFrames = 1024;

  void Filter(std::uint32_t frames, bool following);
  void ShowLevels(std::uint32_t frames, bool following);
  EQ_Settings SettingsFromControls() const;
  void TakeSettings(bool following);
  void RequestStorePollWhenDue(bool following, std::uint32_t frames);
  void PassThrough(std::uint32_t frames);

  const int channels_;
  EQ_State state_{};
  EQ_StreamParams stream_{};
  EQ_BandSection derivedSet_[EQ_BAND_COUNT]{};

  float* controls_[kControlPortCount]{};
  float defaults_[kControlPortCount]{};  // what an unconnected control reads
  const float* inputs_[2]{};
  float* outputs_[2]{};
  std::int16_t block_[kBlockFrames * 2]{};

  OutputLevels levels_;
  float* levelPorts_[METER_BAND_COUNT]{};
  PublishedLevels published_;  // before the follower, whose polls write it

  // The record the filter bank was last given, before it limited its copy.
  EQ_Settings inForce_{};

  // Store-following: the newest record read; all zero (switched off) until one is.
  StoreFollower follower_;
  EQ_Settings storeRecord_{};
  ScheduleStorePoll schedule_;
  void* scheduleContext_;
  bool pollRequested_ = false;
  std::uint32_t framesSincePoll_ = 0;
  std::uint32_t framesPerPoll_;
};

}  // namespace eq_plugin
