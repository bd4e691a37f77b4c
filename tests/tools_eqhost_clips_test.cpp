// eqhost's count of the output samples that the engine's output stage
// saturated: the count beside engine instances built here, against the sums
// before the output stage known here exactly, and eqhost run as a program
// of its own on files whose clipping is worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "clip_count.h"
#include "filter_bank.h"
#include "filter_tables.h"
#include "fixed_q27.h"
#include "programs.h"
#include "scoped_arithmetic.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;
using eqhost::ClipCount;

constexpr std::int64_t kTop = INT16_MAX, kBottom = INT16_MIN;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The output stage's value before saturation, from the sum m of the input
// and the band terms: the preamp's Q27 product, halved; in the device
// arithmetic truncated and kept in 32 bits (where it wraps), in the clean
// one rounded once.
std::int64_t StageValue(std::int64_t sum, std::int32_t gain, EQ_Arithmetic arithmetic) {
  if (arithmetic == EQ_ARITHMETIC_CLEAN) return FloorDiv(sum * gain + (1 << 27), 1 << 28);
  const auto word =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(FloorDiv(sum * gain, 1 << 27)));
  return static_cast<std::int32_t>(word) >> 1;
}

std::int32_t GainOf(std::int32_t db) {
  return GainTableQ27[db - kMinGainDb];
}

// What a run should report, from the sums.
struct Expected {
  std::int64_t Clipped = 0;
  std::int64_t Top = 0, Bottom = 0;  // the loudest values on each side; 0 for none
  std::int64_t TopSum = 0, BottomSum = 0;

  void Add(std::int64_t value, std::int64_t sum) {
    if (value > kTop) {
      ++Clipped;
      if (value > Top) Top = value, TopSum = sum;
    } else if (value < kBottom) {
      ++Clipped;
      if (value < Bottom) Bottom = value, BottomSum = sum;
    }
  }

  double PeakDb() const {
    double db = 0;
    if (Top != 0) db = 20 * std::log10(double(Top) / double(kTop));
    if (Bottom != 0) db = std::max(db, 20 * std::log10(double(Bottom) / double(kBottom)));
    return db;
  }
};

// An engine instance built here and played block by block as eqhost plays
// it (in place, the count before and after each block), with the sums of
// each sample: the input itself where no band is active; else in the device
// arithmetic by the filter bank's equations written out here, and in the
// clean one by a second instance whose output stage gain is 2^28, which
// gives every sum within 16 bits as it is.
class Player {
 public:
  Player(EQ_Arithmetic arithmetic, const EQ_Settings& settings, std::int32_t channels,
         std::int32_t rateIndex = 1)
      : clips(4096 * channels), arithmetic_(arithmetic), channels_(channels) {
    for (EQ_State* state : {&engine_, &identity_}) {
      state->Settings = settings;
      state->Arithmetic = arithmetic;
    }
    engineStream_.Channels = identityStream_.Channels = channels;
    engineStream_.RateIndex = identityStream_.RateIndex = rateIndex;
    engine_.Stream = &engineStream_;
    identity_.Stream = &identityStream_;
  }

  // New settings for the next block, taken as EQ_Process takes them after
  // a change signal: inside the call, so that the count sees the instance
  // before it with the old ones.
  void Change(const EQ_Settings& settings) { pending_ = settings; }

  // One band's history on one channel slot, in the engine and in the equations.
  void SetHistory(int slot, int band, std::int32_t y1, std::int32_t y2) {
    engine_.OutHistory[slot][band] = {y1, y2};
    y_[slot][band] = {y1, y2};
  }

  // The engine's output of one block and the sums of its samples.
  struct Played {
    std::vector<std::int16_t> Output;
    std::vector<std::int64_t> Sums;
  };

  // Plays `block`, and adds to `expected` (when given) what the sums say of it.
  Played Play(const std::vector<std::int16_t>& block, Expected* expected) {
    Played played{block, {}};
    std::vector<std::int16_t>& output = played.Output;
    clips.Before(engine_, output.data(), static_cast<std::int64_t>(output.size()));
    if (pending_) {
      for (EQ_State* state : {&engine_, &identity_}) {
        state->Settings = *pending_;
        state->FiltersReady = 0;
      }
      pending_.reset();
    }
    engineStream_.InBuffer = engineStream_.OutBuffer = output.data();
    engineStream_.InLength = static_cast<std::int32_t>(output.size() * 2);
    EXPECT_EQ(PrepareFilters(engine_, engine_.Settings), EQ_OK);
    RunFilters(engine_);
    clips.After(engine_, output.data());

    const bool anyBand =
        std::any_of(std::begin(engine_.Bands), std::end(engine_.Bands),
                    [](const EQ_BandSection& band) { return band.GainDelta != 0; });
    if (!anyBand) {
      played.Sums.assign(block.begin(), block.end());
    } else if (arithmetic_ == EQ_ARITHMETIC_DEVICE) {
      played.Sums = SumsByEquations(block);
    } else {
      played.Sums = SumsByIdentity(block);
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::int64_t value = StageValue(played.Sums[i], engine_.PreampGain, arithmetic_);
      // The sums and the stage together give what the engine gave.
      EXPECT_EQ(std::clamp(value, kBottom, kTop), output[i]) << "sample " << i;
      if (expected != nullptr) expected->Add(value, played.Sums[i]);
    }
    return played;
  }

  std::int32_t PreampGain() const { return engine_.PreampGain; }

  ClipCount clips;

 private:
  std::vector<std::int64_t> SumsByIdentity(const std::vector<std::int16_t>& block) {
    std::vector<std::int16_t> output(block.size());
    identityStream_.InBuffer = block.data();
    identityStream_.OutBuffer = output.data();
    identityStream_.InLength = static_cast<std::int32_t>(block.size() * 2);
    EXPECT_EQ(PrepareFilters(identity_, identity_.Settings), EQ_OK);
    identity_.PreampGain = 1 << 28;
    RunFilters(identity_);
    std::vector<std::int64_t> sums(output.begin(), output.end());
    for (const std::int64_t sum : sums) {
      EXPECT_TRUE(sum > kBottom && sum < kTop) << "a sum beyond 16 bits: make the input quieter";
    }
    return sums;
  }

  // The device arithmetic's sums, with the engine's words and histories of
  // this class's own: x + the sum of GainDelta * y over the active bands.
  std::vector<std::int64_t> SumsByEquations(const std::vector<std::int16_t>& block) {
    std::vector<std::int64_t> sums(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
      const int slot = static_cast<int>(i % static_cast<std::size_t>(channels_));
      const std::int32_t x = block[i];
      const std::int32_t difference = q27::WrapSubtract(x, x_[slot][1]);
      x_[slot][1] = x_[slot][0];
      x_[slot][0] = x;
      std::int32_t sum = 0;
      for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        const EQ_BandSection& words = engine_.Bands[band];
        if (words.GainDelta == 0) continue;
        EQ_OutputHistory& y = y_[slot][band];
        const std::int32_t next =
            q27::WrapAdd(q27::WrapSubtract(q27::Multiply(difference, words.Alpha),
                                           q27::Multiply(y.Y2, words.Beta)),
                         q27::Multiply(y.Y1, words.Gamma));
        y.Y2 = y.Y1;
        y.Y1 = next;
        sum = q27::WrapAdd(sum, q27::Multiply(words.GainDelta, next));
      }
      sums[i] = q27::WrapAdd(x, sum);
    }
    return sums;
  }

  EQ_Arithmetic arithmetic_;
  std::int32_t channels_;
  std::optional<EQ_Settings> pending_;
  EQ_State engine_{}, identity_{};
  EQ_StreamParams engineStream_{}, identityStream_{};
  std::int32_t x_[EQ_MAX_CHANNELS][2]{};
  EQ_OutputHistory y_[EQ_MAX_CHANNELS][EQ_BAND_COUNT]{};
};

void ExpectReported(const ClipCount& clips, const Expected& expected) {
  EXPECT_EQ(clips.Clipped(), expected.Clipped);
  EXPECT_EQ(clips.Unmeasured(), 0);
  EXPECT_DOUBLE_EQ(clips.PeakDb(), expected.PeakDb());
}

const char* NameOf(EQ_Arithmetic arithmetic) {
  return arithmetic == EQ_ARITHMETIC_CLEAN ? "clean" : "device";
}

EQ_Settings Shaped(std::int32_t preampDb) {
  EQ_Settings settings = FlatSettings(preampDb);
  const std::int32_t bands[EQ_BAND_COUNT] = {12, 9, 0, -6, 4, 16, 0, 8, -3, 11};
  std::copy(std::begin(bands), std::end(bands), settings.BandDb);
  return settings;
}

TEST(ClipCount, SamplesAtEitherThresholdAreCountedExactly) {
  // With every band at 0 dB the sum is the input itself, so an input can
  // put samples on each side of each threshold, one step apart.
  for (const EQ_Arithmetic arithmetic : {EQ_ARITHMETIC_DEVICE, EQ_ARITHMETIC_CLEAN}) {
    for (const std::int32_t preamp : {7, 12, 16}) {
      for (const std::int32_t channels : {1, 2, 3}) {
        SCOPED_TRACE(std::string(NameOf(arithmetic)) + ", preamp " + std::to_string(preamp) + ", " +
                     std::to_string(channels) + " channels");
        std::int64_t above = 0, below = 0;  // the first input values beyond each side
        while (StageValue(above, GainOf(preamp), arithmetic) <= kTop) ++above;
        while (StageValue(below, GainOf(preamp), arithmetic) >= kBottom) --below;
        std::vector<std::int16_t> block = Noise(999 * static_cast<std::size_t>(channels), 5, 9000);
        const std::int64_t edges[] = {above - 1, above, above + 1, below + 1, below,
                                      below - 1, kTop,  kBottom,   above - 1, below + 1};
        for (std::size_t i = 0; i < std::size(edges); ++i) {
          block[37 * i + 11] = static_cast<std::int16_t>(edges[i]);
        }
        Player player(arithmetic, FlatSettings(preamp), channels);
        Expected expected;
        for (int repeat = 0; repeat < 3; ++repeat) player.Play(block, &expected);
        EXPECT_GT(expected.Clipped, 0);
        ExpectReported(player.clips, expected);
      }
    }
  }
}

TEST(ClipCount, ClippingThroughTheBandsIsCountedExactlyAcrossSettingsChanges) {
  for (const EQ_Arithmetic arithmetic : {EQ_ARITHMETIC_DEVICE, EQ_ARITHMETIC_CLEAN}) {
    for (const std::int32_t channels : {1, 2, 5}) {
      SCOPED_TRACE(std::string(NameOf(arithmetic)) + ", " + std::to_string(channels) + " channels");
      Player player(arithmetic, Shaped(16), channels);
      Expected expected;
      const std::size_t frames[] = {1024, 1024, 300, 1024, 1, 1024, 1024};
      for (std::size_t block = 0; block < std::size(frames); ++block) {
        // A louder block in the middle, and new settings after it.
        if (block == 3) {
          EQ_Settings changed = Shaped(13);
          changed.BandDb[0] = 16;
          changed.BandDb[5] = 7;
          player.Change(changed);
        }
        const std::int16_t level = block == 2 ? 4000 : 2500;
        player.Play(Noise(frames[block] * static_cast<std::size_t>(channels),
                          static_cast<std::uint32_t>(block + 1), level),
                    &expected);
      }
      EXPECT_GT(expected.Clipped, 100);
      ExpectReported(player.clips, expected);
    }
  }
}

TEST(ClipCount, SumsFarBeyondFullScaleAreMeasuredExactly) {
  // Full-scale noise through bands at up to +16 dB makes sums of millions,
  // for which the count's first views saturate and its tests grow coarse.
  const std::int32_t preamps[] = {0, 8, -9};
  for (const std::int32_t preamp : preamps) {
    SCOPED_TRACE("preamp " + std::to_string(preamp));
    EQ_Settings settings = FlatSettings(preamp, 16);
    settings.BandDb[3] = -16;
    Player player(EQ_ARITHMETIC_DEVICE, settings, 2, 0);
    Expected expected;
    for (std::uint32_t block = 0; block < 6; ++block) {
      // Quiet first, so that the count's guess from the last block is too low.
      const std::int16_t level = block < 2 ? 3000 : 32767;
      player.Play(Noise(2 * 1024, block + 11, level), &expected);
    }
    EXPECT_GT(expected.Top, 2 * kTop);
    ExpectReported(player.clips, expected);
  }
}

TEST(ClipCount, SamplesWhoseDeviceProductMayHaveWrappedAreSetAside) {
  // A low band ringing from a history of 2^27 gives sums of up to some
  // 7 * 10^8, whose product with the +16 dB preamp gain passes 2^58 over
  // part of each period of the ringing.
  EQ_Settings settings = FlatSettings(16);
  settings.BandDb[0] = 16;
  Player player(EQ_ARITHMETIC_DEVICE, settings, 1, 0);
  player.Play(std::vector<std::int16_t>(64, 0), nullptr);  // builds the coefficients
  player.SetHistory(0, 0, 1 << 27, (1 << 27) - 50000);
  const Player::Played played = player.Play(std::vector<std::int16_t>(4096, 0), nullptr);

  // Where the product certainly fits, the count is exact; where it
  // wrapped, the sample is not measured; within a thousandth of the
  // count's limit of 2^57, either.
  const double limit = std::ldexp(1.0, 57), wraps = std::ldexp(1.0, 58);
  std::int64_t exact = 0, wrapped = 0, near = 0;
  for (std::size_t i = 0; i < played.Sums.size(); ++i) {
    if (played.Output[i] != kTop && played.Output[i] != kBottom) continue;
    const double product = std::fabs(double(played.Sums[i]) * player.PreampGain());
    if (product >= wraps) {
      ++wrapped;
    } else if (product >= limit * 0.999) {
      ++near;
    } else {
      const std::int64_t value =
          StageValue(played.Sums[i], player.PreampGain(), EQ_ARITHMETIC_DEVICE);
      exact += value > kTop || value < kBottom ? 1 : 0;
    }
  }
  ASSERT_GT(wrapped, 100);
  ASSERT_GT(exact, 100);
  EXPECT_GE(player.clips.Unmeasured(), wrapped);
  EXPECT_LE(player.clips.Unmeasured(), wrapped + near);
  EXPECT_EQ(player.clips.Clipped() + player.clips.Unmeasured(), exact + wrapped + near);
  EXPECT_NE(player.clips.Summary().find(" samples at full scale not measured (the device "
                                        "arithmetic's output stage wrapped)"),
            std::string::npos)
      << player.clips.Summary();
}

// The preamp a run should suggest: the largest below the one in force at
// which none of the sums would have clipped.
std::string SuggestionFor(const std::vector<std::int64_t>& sums, std::int32_t preamp,
                          EQ_Arithmetic arithmetic) {
  for (std::int32_t level = preamp - 1; level >= kMinGainDb; --level) {
    if (std::all_of(sums.begin(), sums.end(), [&](std::int64_t sum) {
          const std::int64_t value = StageValue(sum, GainOf(level), arithmetic);
          return value >= kBottom && value <= kTop;
        })) {
      return "try eqctl set --preamp " + std::string(level > 0 ? "+" : "") + std::to_string(level);
    }
  }
  return "even eqctl set --preamp -16 leaves it clipped; lower the boosted bands";
}

// "N samples clipped, up to +X dB over full scale; " with X the level
// rounded up to a tenth.
std::string CountAndLevel(const Expected& expected) {
  char level[32];
  std::snprintf(level, sizeof level, "%.1f", std::ceil(expected.PeakDb() * 10 - 1e-9) / 10);
  return std::to_string(expected.Clipped) + " samples clipped, up to +" + level +
         " dB over full scale; ";
}

TEST(ClipCount, TheSummaryNamesTheCountTheLevelAndTheLargestPreampThatDoesNotClip) {
  const struct {
    EQ_Arithmetic Arithmetic;
    EQ_Settings Settings;
    std::int16_t Level;
  } cases[] = {
      {EQ_ARITHMETIC_CLEAN, FlatSettings(12), 23197},  // -3 dBFS: clips by 3 dB
      {EQ_ARITHMETIC_DEVICE, FlatSettings(9), 30000},
      {EQ_ARITHMETIC_DEVICE, FlatSettings(8), 28000},  // by 0.6 dB: one step lower is enough
      {EQ_ARITHMETIC_CLEAN, Shaped(14), 3000},
      {EQ_ARITHMETIC_DEVICE, Shaped(14), 9000},
      {EQ_ARITHMETIC_DEVICE, FlatSettings(16, 16), 32767},
      {EQ_ARITHMETIC_DEVICE, FlatSettings(-15, 16), 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.Arithmetic)) + ", preamp " +
                 std::to_string(c.Settings.PreampDb) + ", level " + std::to_string(c.Level));
    Player player(c.Arithmetic, c.Settings, 2);
    Expected expected;
    std::vector<std::int64_t> sums;
    for (std::uint32_t block = 0; block < 4; ++block) {
      const Player::Played played = player.Play(Noise(2 * 1024, block + 3, c.Level), &expected);
      sums.insert(sums.end(), played.Sums.begin(), played.Sums.end());
    }
    ASSERT_GT(expected.Clipped, 1);
    EXPECT_EQ(player.clips.Summary(),
              CountAndLevel(expected) + SuggestionFor(sums, c.Settings.PreampDb, c.Arithmetic));
  }
  // Nothing clipped, nothing said.
  Player quiet(EQ_ARITHMETIC_CLEAN, FlatSettings(0), 1);
  quiet.Play(Noise(1024, 1, 32767), nullptr);
  EXPECT_EQ(quiet.clips.Clipped(), 0);
  EXPECT_EQ(quiet.clips.Summary(), "");
}

}  // namespace

namespace {

class EqhostClips : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  // What eqhost should say of `input` played in its blocks of 1024 frames
  // at rate index 1, worked out with the engine built here: the summary,
  // or "" for none.
  static std::string SummaryOf(const Sound& input, const EQ_Settings& settings,
                               EQ_Arithmetic arithmetic) {
    Player player(arithmetic, settings, input.Channels);
    Expected expected;
    std::vector<std::int64_t> sums;
    const std::size_t block = 1024 * static_cast<std::size_t>(input.Channels);
    for (std::size_t start = 0; start < input.Samples.size(); start += block) {
      const auto end = input.Samples.begin() +
                       static_cast<std::ptrdiff_t>(std::min(input.Samples.size(), start + block));
      const Player::Played played =
          player.Play(std::vector<std::int16_t>(
                          input.Samples.begin() + static_cast<std::ptrdiff_t>(start), end),
                      &expected);
      sums.insert(sums.end(), played.Sums.begin(), played.Sums.end());
    }
    return expected.Clipped == 0
               ? ""
               : CountAndLevel(expected) + SuggestionFor(sums, settings.PreampDb, arithmetic);
  }

  TempStore store_;
};

TEST_F(EqhostClips, TheSummarySaysHowManySamplesClippedAndHowFar) {
  Sound tone;
  tone.Channels = 2;
  tone.SampleRate = 44100;
  for (int frame = 0; frame < 30000; ++frame) {
    const auto sample = static_cast<std::int16_t>(std::lround(23197 * std::sin(frame * 0.1425)));
    tone.Samples.insert(tone.Samples.end(), {sample, static_cast<std::int16_t>(-sample / 2)});
  }
  const Sound noise{Noise(2 * 20000, 9, 2800), 2, 44100, 0};
  const struct {
    const Sound& Input;
    EQ_Settings Settings;
    EQ_Arithmetic Arithmetic;
  } cases[] = {
      {tone, FlatSettings(12), EQ_ARITHMETIC_CLEAN}, {tone, FlatSettings(12), EQ_ARITHMETIC_DEVICE},
      {noise, Shaped(15), EQ_ARITHMETIC_CLEAN},      {noise, Shaped(15), EQ_ARITHMETIC_DEVICE},
      {tone, FlatSettings(6), EQ_ARITHMETIC_CLEAN},  // -3 dBFS at 0 dB overall: nothing clips
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.Arithmetic)) + ", preamp " +
                 std::to_string(c.Settings.PreampDb));
    WriteSound(Path("in.wav"), c.Input);
    ASSERT_EQ(settings_writer::WriteSettingsValue(&c.Settings, sizeof c.Settings), 0);
    const ProgramResult result = RunProgram({ToolPath("eqhost"), Path("in.wav"), Path("out.wav"),
                                             "--arithmetic", NameOf(c.Arithmetic)});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const std::string summary = SummaryOf(c.Input, c.Settings, c.Arithmetic);
    EXPECT_EQ(result.Err,
              summary.empty() ? "" : "eqhost: " + Path("in.wav") + ": " + summary + "\n");
    if (c.Settings.PreampDb != 6) {
      EXPECT_NE(summary, "");
    }
  }
}

}  // namespace
