#include "equalizer_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coefficient_rule.h"
#include "filter_bank.h"
#include "sample_conversion.h"

namespace eq_plugin {
namespace {

// A host's control value as the filter bank's whole dB: the nearest level
// within the ports' range, halves away from zero (a value that is not a
// number counts as 0 dB). Twelve of these every run: no library calls, and
// in double, where adding the half is exact.
std::int32_t LevelFrom(float value) {
  if (!(value == value)) return 0;
  const double limited = value < kMinimumLevelDb   ? kMinimumLevelDb
                         : value > kMaximumLevelDb ? kMaximumLevelDb
                                                   : value;
  return static_cast<std::int32_t>(limited < 0 ? limited - 0.5 : limited + 0.5);
}

bool ToggleOn(float value) {
  return value > 0;
}

}  // namespace

EqualizerPlugin::EqualizerPlugin(int channels, double rateHz, const char* source,
                                 ScheduleStorePoll schedule, void* scheduleContext)
    : channels_(channels),
      levels_(rateHz),
      published_(source, levels_.RateHz()),
      follower_(&published_),
      schedule_(schedule),
      scheduleContext_(scheduleContext),
      // Limited both ways before the conversion: a host may give any finite rate.
      framesPerPoll_(static_cast<std::uint32_t>(std::fmin(
          double{UINT32_MAX}, std::fmax(1.0, rateHz * StoreFollower::kPollPeriodMs / 1000.0)))) {
  coefficient_rule::UseSetForRate(state_, rateHz, derivedSet_, &stream_.RateIndex);
  // The filter bank always works in place on the instance's scratch block.
  stream_.InBuffer = block_;
  stream_.OutBuffer = block_;
  stream_.Channels = channels_;
  state_.Stream = &stream_;
  for (std::uint32_t port = 0; port < kControlPortCount; ++port) {
    defaults_[port] = kControlPorts[port].Default;
    controls_[port] = &defaults_[port];
  }
}

bool EqualizerPlugin::RateUsable(double rateHz) {
  return rateHz > 0 && std::isfinite(rateHz);
}

void EqualizerPlugin::ConnectPort(std::uint32_t port, float* data) {
  if (port < kControlPortCount) {
    controls_[port] = data != nullptr ? data : &defaults_[port];
  } else if (port < FirstOutputPort(channels_)) {
    inputs_[port - FirstInputPort()] = data;
  } else if (port < PortCount(channels_)) {
    outputs_[port - FirstOutputPort(channels_)] = data;
  }
}

void EqualizerPlugin::ConnectLevelPort(std::uint32_t band, float* data) {
  if (band < METER_BAND_COUNT) levelPorts_[band] = data;
}

void EqualizerPlugin::Activate() {
  // The filter state starts cleared, as after the engine's EQ_Init; the
  // instance's own set, its rate and the record stay.
  const EQ_BandSection* set = state_.CoefficientSet;
  const std::int32_t setRateHz = state_.CoefficientSetRateHz;
  std::memset(&state_, 0, sizeof state_);
  state_.Stream = &stream_;
  state_.CoefficientSet = set;
  state_.CoefficientSetRateHz = setRateHz;
  pollRequested_ = false;
  framesSincePoll_ = 0;
  levels_.Clear();
  // Whether the instance follows is known only at run (the follow control may
  // be connected later), so the store is read whatever it says.
  follower_.ReadNow();
  if (schedule_ == nullptr) follower_.Start();
}

void EqualizerPlugin::Deactivate() {
  follower_.Stop();
  published_.Withdraw();
}

EQ_Settings EqualizerPlugin::SettingsFromControls() const {
  EQ_Settings settings{};
  settings.Enabled = ToggleOn(*controls_[kEnabledPort]) ? 1 : 0;
  settings.PreampDb = LevelFrom(*controls_[kPreampPort]);
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    settings.BandDb[band] =
        LevelFrom(*controls_[kFirstBandPort + static_cast<std::uint32_t>(band)]);
  }
  return settings;
}

// Settings and arithmetic for this run; a change rebuilds the coefficients
// and keeps the histories, as a settings change does in the engine.
void EqualizerPlugin::TakeSettings(bool following) {
  follower_.SetFollowing(following);
  // Following a store that has never been read is following switched-off
  // settings (the record's zero start), as the engine's are when its first
  // read fails.
  follower_.TakeRecord(&storeRecord_);
  const EQ_Settings wanted = following ? storeRecord_ : SettingsFromControls();
  const EQ_Arithmetic arithmetic =
      ToggleOn(*controls_[kDeviceArithmeticPort]) ? EQ_ARITHMETIC_DEVICE : EQ_ARITHMETIC_CLEAN;
  // Filters not built (a cleared state, or switched off) take the record
  // whether or not it changed: after a clear the state holds none.
  if (state_.FiltersReady == 0 || arithmetic != state_.Arithmetic ||
      std::memcmp(&wanted, &inForce_, sizeof wanted) != 0) {
    inForce_ = wanted;
    state_.Settings = wanted;
    state_.Arithmetic = arithmetic;
    state_.FiltersReady = 0;
  }
}

void EqualizerPlugin::RequestStorePollWhenDue(bool following, std::uint32_t frames) {
  if (schedule_ == nullptr || !following) return;
  framesSincePoll_ += frames;
  if (pollRequested_ || framesSincePoll_ < framesPerPoll_) return;
  framesSincePoll_ = 0;
  pollRequested_ = schedule_(scheduleContext_);
}

// Switched off: the input unchanged, not even rounded to 16 bits. An output
// may share the other channel's input: that input is copied before the
// output overwrites it, and two that share each other's swap.
void EqualizerPlugin::PassThrough(std::uint32_t frames) {
  const auto copy = [&](int channel) {
    if (outputs_[channel] != inputs_[channel]) {
      std::memmove(outputs_[channel], inputs_[channel], frames * sizeof(float));
    }
  };
  if (channels_ == 1) {
    copy(0);
    return;
  }
  const bool leftOverRight = outputs_[0] == inputs_[1] && inputs_[0] != inputs_[1];
  if (leftOverRight && outputs_[1] == inputs_[0]) {
    std::swap_ranges(outputs_[0], outputs_[0] + frames, outputs_[1]);
  } else if (leftOverRight) {
    copy(1);
    copy(0);
  } else {
    copy(0);
    copy(1);
  }
}

void EqualizerPlugin::Run(std::uint32_t frames) {
  const bool following = ToggleOn(*controls_[kFollowStorePort]);
  Filter(frames, following);
  ShowLevels(frames, following);
}

void EqualizerPlugin::ShowLevels(std::uint32_t frames, bool following) {
  bool shown = false;
  for (const float* port : levelPorts_) shown = shown || port != nullptr;
  if (!shown && !following) return;
  if (levels_.Take(outputs_[0], frames) && following) published_.Offer(levels_.Levels());
  if (!shown) return;
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    if (levelPorts_[band] != nullptr) {
      *levelPorts_[band] = static_cast<float>(levels_.Levels()[band]);
    }
  }
}

void EqualizerPlugin::Filter(std::uint32_t frames, bool following) {
  TakeSettings(following);
  RequestStorePollWhenDue(following, frames);

  if (PrepareFilters(state_, state_.Settings) == EQ_DISABLED) {
    PassThrough(frames);
    return;
  }

  for (std::uint32_t start = 0; start < frames; start += kBlockFrames) {
    const std::uint32_t count = frames - start < kBlockFrames ? frames - start : kBlockFrames;
    // The whole block of every channel is read before any output is
    // written: in place is safe, whichever input an output shares.
    if (channels_ == 1) {
      FloatsToBlock(inputs_[0] + start, count, block_);
    } else {
      FloatsToBlock(inputs_[0] + start, inputs_[1] + start, count, block_);
    }
    stream_.InLength = static_cast<std::int32_t>(count * static_cast<std::uint32_t>(channels_) *
                                                 sizeof(std::int16_t));
    RunFilters(state_);
    if (channels_ == 1) {
      BlockToFloats(block_, count, outputs_[0] + start);
    } else {
      BlockToFloats(block_, count, outputs_[0] + start, outputs_[1] + start);
    }
  }
}

}  // namespace eq_plugin
