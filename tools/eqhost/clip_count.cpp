#include "clip_count.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filter_bank.h"
#include "filter_tables.h"

namespace eqhost {
namespace {

constexpr std::int64_t kScale = std::int64_t{1} << 28;  // the output stage's divisor
constexpr std::int64_t kTop = INT16_MAX, kBottom = INT16_MIN;
// The device arithmetic keeps 32 bits of the Q27 product m * G / 2^27, so
// its value wraps once |m * G| reaches 2^58; with a margin for the tests'
// gains, which can be a ten-thousandth larger than G.
constexpr std::int64_t kWrapLimit = std::int64_t{1} << 57;
// No view takes a larger gain, so that no view's product wraps, whatever
// the 32-bit sum.
constexpr std::int64_t kMaxViewGain = std::int64_t{1} << 27;
// A view no 32-bit sum saturates: m / 2^16.
constexpr std::int32_t kCoarseGain = 1 << 12;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return a / b + (a % b != 0 && (a < 0) == (b < 0) ? 1 : 0);
}

// The output stage before saturation, as a function of the sum m.
struct Stage {
  std::int64_t Gain, Bias;
  std::int64_t Value(std::int64_t m) const { return FloorDiv(m * Gain + Bias, kScale); }
  // The least m whose value is at least v, and the greatest whose value is at most v.
  std::int64_t Least(std::int64_t v) const { return CeilDiv(v * kScale - Bias, Gain); }
  std::int64_t Greatest(std::int64_t v) const { return Least(v + 1) - 1; }
};

// A gain whose output saturates at the top exactly for the sums m >= t, or
// 0 where no gain does: the thresholds that gains give lie closer together
// than 1 up to about three million, and further apart beyond.
std::int32_t TopTest(std::int64_t t, std::int64_t bias) {
  if (t <= 0) return 0;
  const std::int64_t gain = CeilDiv(kTop * kScale - bias, t);
  if (gain < 1 || gain > INT32_MAX || Stage{gain, bias}.Least(kTop) != t) return 0;
  return static_cast<std::int32_t>(gain);
}

// The same at the bottom, for the sums m <= s.
std::int32_t BottomTest(std::int64_t s, std::int64_t bias) {
  if (s >= -1) return 0;
  const std::int64_t gain = FloorDiv(kTop * kScale + bias, -s - 1);
  if (gain < 1 || gain > INT32_MAX || Stage{gain, bias}.Greatest(kBottom) != s) return 0;
  return static_cast<std::int32_t>(gain);
}

// The largest view gain at which no sum within `bound` of zero saturates.
std::int32_t FineGain(std::int64_t bound) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(FloorDiv((kTop - 1) * kScale, bound + 1), 1, kMaxViewGain));
}

std::int64_t BiasOf(const EQ_State& instance) {
  return instance.FilterArithmetic == EQ_ARITHMETIC_CLEAN ? std::int64_t{1} << 27 : 0;
}

// The largest distance from zero of the measured sums.
template <class Samples>
std::int64_t BoundOf(const Samples& samples) {
  std::int64_t bound = 0;
  for (const auto& sample : samples) bound = std::max({bound, -sample.Low, sample.High});
  return bound;
}

std::int32_t PreampLevel(const EQ_State& instance) {
  return std::clamp(instance.Settings.PreampDb, kMinGainDb, kMaxGainDb);
}

}  // namespace

ClipCount::ClipCount(std::int64_t blockSamples)
    : input_(static_cast<std::size_t>(blockSamples)),
      pass_(static_cast<std::size_t>(blockSamples)) {}

void ClipCount::Before(const EQ_State& instance, const std::int16_t* input, std::int64_t samples) {
  if (lost_) return;
  std::memcpy(&before_, &instance, sizeof before_);
  std::memcpy(input_.data(), input, static_cast<std::size_t>(samples) * sizeof *input);
  samples_ = samples;
}

void ClipCount::After(const EQ_State& instance, const std::int16_t* output) {
  if (lost_) return;
  // Only a sample at full scale can have been saturated. Most blocks have
  // none, which a loop without branches finds quickly: 32767 and -32768
  // are the 16-bit words 0x7FFF and 0x8000.
  unsigned any = 0;
  for (std::int64_t i = 0; i < samples_; ++i) {
    const auto word = static_cast<std::uint16_t>(output[i]);
    any |= static_cast<std::uint16_t>(word - 0x7FFFu) <= 1u;
  }
  if (any == 0) return;
  measured_.clear();
  for (std::int64_t i = 0; i < samples_; ++i) {
    if (output[i] == kTop || output[i] == kBottom) {
      measured_.push_back({i, INT32_MIN, INT32_MAX, kUnknown});
    }
  }
  Measure(instance);
}

// The copy the passes start from: the instance as the block found it, with
// the coefficients the engine built for the block, if it built any (after a
// change of settings), built by the engine's own code.
bool ClipCount::Prepare(const EQ_State& instance) {
  std::memcpy(&probe_, &before_, sizeof probe_);
  if (before_.FiltersReady == 0 ||
      std::memcmp(&before_.Settings, &instance.Settings, sizeof instance.Settings) != 0) {
    probe_.Settings = instance.Settings;
    probe_.FiltersReady = 0;
  }
  stream_ = *instance.Stream;
  stream_.InBuffer = input_.data();
  stream_.OutBuffer = pass_.data();
  stream_.InLength = static_cast<std::int32_t>(samples_ * 2);
  probe_.Stream = &stream_;
  return PrepareFilters(probe_, probe_.Settings) == EQ_OK;
}

// One pass of the block through the filter bank with `gain` in the output
// stage, into pass_. Its state afterwards must be the engine's, the gain
// and the stream record aside: the pass then began where the engine began
// and had the same coefficients.
bool ClipCount::Run(std::int32_t gain, const EQ_State& instance) {
  std::memcpy(&work_, &probe_, sizeof work_);
  work_.PreampGain = gain;
  RunFilters(work_);
  work_.PreampGain = instance.PreampGain;
  work_.Stream = instance.Stream;
  if (std::memcmp(&work_, &instance, sizeof work_) != 0) lost_ = true;
  return !lost_;
}

// Narrows each measured sum by a view; false when one of them saturated it,
// or the pass did not follow the engine.
bool ClipCount::View(std::int32_t gain, const EQ_State& instance, std::int64_t bias) {
  if (!Run(gain, instance)) return false;
  const Stage view{gain, bias};
  bool whole = true;
  for (Sample& sample : measured_) {
    const std::int16_t seen = pass_[static_cast<std::size_t>(sample.Index)];
    if (seen < kTop) sample.High = std::min(sample.High, view.Greatest(seen));
    if (seen > kBottom) sample.Low = std::max(sample.Low, view.Least(seen));
    whole = whole && seen < kTop && seen > kBottom;
  }
  return whole;
}

void ClipCount::Measure(const EQ_State& instance) {
  if (!Prepare(instance)) {
    lost_ = true;
    return;
  }
  const std::int64_t bias = BiasOf(instance);
  const Stage stage{instance.PreampGain, bias};

  // A view at a gain that the last block's sums would not saturate; if
  // these are larger, one that no sum saturates, and then the finest view
  // its bounds allow.
  const std::int64_t guess =
      lastBound_ > 0 ? 2 * lastBound_ : 4 * std::max(stage.Least(kTop), -stage.Greatest(kBottom));
  if (!View(FineGain(guess), instance, bias)) {
    if (lost_) return;
    View(kCoarseGain, instance, bias);
    if (lost_) return;
    View(FineGain(BoundOf(measured_)), instance, bias);
    if (lost_) return;
  }
  lastBound_ = BoundOf(measured_);

  // The sums beyond which a value lies outside -32768..32767.
  const std::int64_t above = stage.Least(kTop + 1), below = stage.Greatest(kBottom - 1);
  const auto sideOf = [above, below](const Sample& sample) {
    if (sample.Low >= above) return kClippedAbove;
    if (sample.High <= below) return kClippedBelow;
    if (sample.Low > below && sample.High < above) return kWithin;
    return kUnknown;
  };
  for (Sample& sample : measured_) {
    // The device arithmetic's value is known only where its product cannot
    // have wrapped.
    if (bias == 0 &&
        (sample.High * stage.Gain >= kWrapLimit || sample.Low * stage.Gain < -kWrapLimit)) {
      sample.Side = kWithin;
      ++unmeasured_;
    } else {
      sample.Side = sideOf(sample);
    }
  }
  // A test at each threshold that an interval still holds.
  for (const int side : {1, -1}) {
    const bool needed = std::any_of(measured_.begin(), measured_.end(), [&](const Sample& s) {
      return s.Side == kUnknown &&
             (side > 0 ? s.Low < above && s.High >= above : s.Low <= below && s.High > below);
    });
    if (!needed) continue;
    // Always a gain for these thresholds, which lie below half a million.
    const std::int32_t gain = side > 0 ? TopTest(above, bias) : BottomTest(below, bias);
    if (gain == 0 || !Run(gain, instance)) {
      lost_ = true;
      return;
    }
    for (Sample& sample : measured_) {
      if (sample.Side != kUnknown) continue;
      const std::int16_t seen = pass_[static_cast<std::size_t>(sample.Index)];
      if (side > 0 && sample.Low < above && sample.High >= above) {
        if (seen == kTop) {
          sample.Low = above;
        } else {
          sample.High = above - 1;
        }
      } else if (side < 0 && sample.Low <= below && sample.High > below) {
        if (seen == kBottom) {
          sample.High = below;
        } else {
          sample.Low = below + 1;
        }
      }
      sample.Side = sideOf(sample);
    }
  }
  for (const Sample& sample : measured_) {
    if (sample.Side == kClippedAbove || sample.Side == kClippedBelow) ++clipped_;
  }
  FindPeak(instance, 1, bias);
  if (!lost_) FindPeak(instance, -1, bias);
}

// The block's loudest value on one side, where it is louder than the
// loudest so far: between the bounds of the views, by tests.
void ClipCount::FindPeak(const EQ_State& instance, int side, std::int64_t bias) {
  const Stage stage{instance.PreampGain, bias};
  Peak& peak = side > 0 ? top_ : bottom_;
  // Values measured by their distance from zero, so that both sides search alike.
  std::int64_t surely = 0, atMost = 0;
  bool any = false;
  for (const Sample& sample : measured_) {
    if (sample.Side != side) continue;
    const std::int64_t low = side * stage.Value(side > 0 ? sample.Low : sample.High);
    const std::int64_t high = side * stage.Value(side > 0 ? sample.High : sample.Low);
    surely = any ? std::max(surely, low) : low;
    atMost = any ? std::max(atMost, high) : high;
    any = true;
  }
  const std::int64_t best = side * peak.Value;
  if (!any || atMost <= best) return;

  // Whether some clipped sample on this side reaches `distance`; -1 where no
  // gain tests exactly that far.
  const auto reaches = [&](std::int64_t distance) -> int {
    const std::int64_t v = side * distance;
    const std::int32_t gain =
        side > 0 ? TopTest(stage.Least(v), bias) : BottomTest(stage.Greatest(v), bias);
    if (gain == 0) return -1;
    if (!Run(gain, instance)) return -1;
    for (const Sample& sample : measured_) {
      const std::int16_t seen = pass_[static_cast<std::size_t>(sample.Index)];
      if (sample.Side == side && seen == (side > 0 ? kTop : kBottom)) return 1;
    }
    return 0;
  };
  if (surely <= best) {
    const int answer = reaches(best + 1);
    if (answer == 0 || lost_) return;
    // Beyond the exact tests the bound of the views stands, within a
    // 32766th of the value.
    surely = answer > 0 ? best + 1 : atMost;
  }
  while (surely < atMost) {
    const std::int64_t middle = surely + (atMost - surely + 1) / 2;
    const int answer = reaches(middle);
    if (lost_) return;
    if (answer < 0) {
      surely = atMost;
    } else if (answer > 0) {
      surely = middle;
    } else {
      atMost = middle - 1;
    }
  }
  peak.Value = side * surely;
  peak.Sum = side > 0 ? stage.Greatest(peak.Value) : stage.Least(peak.Value);
  peak.PreampDb = PreampLevel(instance);
  peak.Bias = bias;
}

double ClipCount::PeakDb() const {
  double db = 0;
  if (top_.Value != 0) db = 20 * std::log10(double(top_.Value) / double(kTop));
  if (bottom_.Value != 0)
    db = std::max(db, 20 * std::log10(double(bottom_.Value) / double(kBottom)));
  return db;
}

bool ClipCount::SuggestedPreamp(std::int32_t* preampDb) const {
  std::int32_t suggestion = kMaxGainDb;
  for (const Peak* peak : {&top_, &bottom_}) {
    if (peak->Value == 0) continue;
    std::int32_t level = peak->PreampDb - 1;
    for (; level >= kMinGainDb; --level) {
      const std::int64_t value =
          Stage{GainTableQ27[level - kMinGainDb], peak->Bias}.Value(peak->Sum);
      if (value >= kBottom && value <= kTop) break;
    }
    if (level < kMinGainDb) return false;
    suggestion = std::min(suggestion, level);
  }
  *preampDb = suggestion;
  return true;
}

std::string ClipCount::Summary() const {
  std::string text;
  if (clipped_ > 0) {
    // Rounded up, so that the figure is never less than the level.
    char level[32];
    std::snprintf(level, sizeof level, "%.1f", std::ceil(PeakDb() * 10 - 1e-9) / 10);
    text = std::to_string(clipped_) + (clipped_ == 1 ? " sample" : " samples") +
           " clipped, up to +" + level + " dB over full scale; ";
    std::int32_t preamp = 0;
    if (SuggestedPreamp(&preamp)) {
      text +=
          "try eqctl set --preamp " + std::string(preamp > 0 ? "+" : "") + std::to_string(preamp);
    } else {
      text += "even eqctl set --preamp -16 leaves it clipped; lower the boosted bands";
    }
  }
  if (unmeasured_ > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(unmeasured_) +
            " samples at full scale not measured (the device arithmetic's output stage wrapped)";
  }
  if (lost_) {
    if (!text.empty()) text += "; ";
    text += "clipping not measured to the end (a copy of the engine did not follow it)";
  }
  return text;
}

}  // namespace eqhost
