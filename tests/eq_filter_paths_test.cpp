// Every fast filter path against the plain loop of the same arithmetic, sample
// by sample and state word by state word: random streams and settings, bands
// switched off and on between blocks, saturating extremes, and random words in
// every coefficient, history and residue (which the tables and 16-bit input
// never produce, so only they reach the wrapping cases). A path that is not
// built in or that this CPU cannot run is skipped, by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filter_bank.h"
#include "filter_paths.h"
#include "filter_tables.h"
#include "settings_fixtures.h"

// How GoogleTest shows a path in test names and messages.
void PrintTo(FilterPath path, std::ostream* os) {
  *os << FilterPathName(path);
}

namespace {

using Samples = std::vector<std::int16_t>;
using test_support::FlatSettings;

constexpr std::int16_t kUntouched = 0x5A5A;

// One instance with its own stream record.
struct Bank {
  EQ_State state{};
  EQ_StreamParams stream{};
};

// The same instance twice: one runs on the path under test, one on the plain loops.
struct Twins {
  Bank fast, plain;

  Twins(const EQ_Settings& settings, std::int32_t rateIndex, EQ_Arithmetic arithmetic) {
    for (Bank* bank : {&fast, &plain}) {
      bank->state.Stream = &bank->stream;
      bank->state.Settings = settings;
      bank->state.Arithmetic = arithmetic;
      bank->stream.RateIndex = rateIndex;
    }
  }

  // New settings, taken up at the next block as after a re-read; the state stays.
  void ChangeSettings(const EQ_Settings& settings) {
    for (Bank* bank : {&fast, &plain}) {
      bank->state.Settings = settings;
      bank->state.FiltersReady = 0;
    }
  }
};

// Runs `input` (`inLength` bytes of it) through both and compares what they
// wrote, the length they reported and every word of their state.
void RunAndCompare(FilterPath path, Twins& twins, const Samples& input, std::int32_t channels,
                   std::int32_t inLength, bool inPlace) {
  Samples outputs[2];
  Bank* banks[2] = {&twins.fast, &twins.plain};
  for (int i = 0; i < 2; ++i) {
    Bank& bank = *banks[i];
    Samples buffer = input;
    outputs[i].assign(input.size(), kUntouched);
    bank.stream.InBuffer = buffer.data();
    bank.stream.OutBuffer = inPlace ? buffer.data() : outputs[i].data();
    bank.stream.InLength = inLength;
    bank.stream.Channels = channels;
    ASSERT_EQ(PrepareFilters(bank.state, bank.state.Settings), EQ_OK);
    ASSERT_EQ(RunFiltersOnPath(bank.state, i == 0 ? path : FilterPath::kReference), EQ_OK);
    if (inPlace) outputs[i] = buffer;
  }
  EXPECT_EQ(twins.fast.stream.OutLength, twins.plain.stream.OutLength);
  for (std::size_t n = 0; n < input.size(); ++n) {
    ASSERT_EQ(outputs[0][n], outputs[1][n]) << "sample " << n << " of " << input.size();
  }

  const EQ_State& fast = twins.fast.state;
  const EQ_State& plain = twins.plain.state;
  for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    ASSERT_EQ(fast.InHistory[slot].X1, plain.InHistory[slot].X1);
    ASSERT_EQ(fast.InHistory[slot].X2, plain.InHistory[slot].X2);
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      SCOPED_TRACE(testing::Message() << "band " << band);
      ASSERT_EQ(fast.OutHistory[slot][band].Y1, plain.OutHistory[slot][band].Y1);
      ASSERT_EQ(fast.OutHistory[slot][band].Y2, plain.OutHistory[slot][band].Y2);
      ASSERT_EQ(fast.Residues[slot][band].E1, plain.Residues[slot][band].E1);
      ASSERT_EQ(fast.Residues[slot][band].E2, plain.Residues[slot][band].E2);
    }
  }
  // And nothing else in the record moved apart.
  EQ_State fastRest = fast, plainRest = plain;
  fastRest.Stream = plainRest.Stream = nullptr;
  EXPECT_EQ(std::memcmp(&fastRest, &plainRest, sizeof fastRest), 0);
}

Samples RandomSamples(std::mt19937& random, std::size_t count) {
  // Quiet, loud and full-scale stretches, some at the rails.
  std::uniform_int_distribution<int> kind(0, 3), quiet(-3000, 3000), loud(-32768, 32767);
  Samples samples(count);
  const int style = kind(random);
  for (std::size_t n = 0; n < count; ++n) {
    if (style == 3 && (n / 37) % 4 == 3) {
      samples[n] = (random() & 1) ? 32767 : -32768;
    } else {
      samples[n] = static_cast<std::int16_t>(style == 0 ? quiet(random) : loud(random));
    }
  }
  return samples;
}

EQ_Settings RandomSettings(std::mt19937& random) {
  std::uniform_int_distribution<int> level(-18, 18), zero(0, 2);
  EQ_Settings settings = FlatSettings(level(random));
  for (std::int32_t& db : settings.BandDb) db = zero(random) == 0 ? 0 : level(random);
  return settings;
}

constexpr EQ_Arithmetic kArithmetics[] = {EQ_ARITHMETIC_DEVICE, EQ_ARITHMETIC_CLEAN};

const char* NameOf(EQ_Arithmetic arithmetic) {
  return arithmetic == EQ_ARITHMETIC_CLEAN ? "clean" : "device";
}

class FilterPathTest : public testing::TestWithParam<FilterPath> {
 protected:
  void SetUp() override {
    if (!FilterPathAvailable(GetParam())) {
      GTEST_SKIP() << FilterPathName(GetParam()) << " is not built in or this CPU cannot run it";
    }
  }
};

// Lengths below one chunk, around it and across several, none a multiple of
// every vector width; some with a trailing partial frame; some in place; bands
// switched to 0 dB and back between blocks, which must freeze their state.
TEST_P(FilterPathTest, MatchesThePlainLoopOnRandomStreams) {
  std::mt19937 random(20240611);
  const std::int32_t frameCounts[] = {0, 1, 2, 3, 5, 31, 63, 64, 65, 127, 129, 333, 1000};
  for (const EQ_Arithmetic arithmetic : kArithmetics) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << NameOf(arithmetic) << ", " << channels << " channels");
      const EQ_Settings settings = RandomSettings(random);
      Twins twins(settings, static_cast<std::int32_t>(random() % EQ_RATE_INDEX_COUNT), arithmetic);
      for (int block = 0; block < 8; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        if (block == 3) {
          // Half the bands off; the others at new levels.
          EQ_Settings fewer = RandomSettings(random);
          for (int band = 0; band < EQ_BAND_COUNT; band += 2) fewer.BandDb[band] = 0;
          twins.ChangeSettings(fewer);
        } else if (block == 6) {
          twins.ChangeSettings(settings);
        }
        const std::int32_t frames = frameCounts[random() % std::size(frameCounts)];
        const Samples input =
            RandomSamples(random, static_cast<std::size_t>(frames * channels + 1));
        const std::int32_t partial = static_cast<std::int32_t>(random() % 3);  // 0..2 extra bytes
        RunAndCompare(GetParam(), twins, input, channels, frames * channels * 2 + partial,
                      random() % 3 == 0);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(FilterPathTest, MatchesThePlainLoopWhereEverythingSaturates) {
  Samples square(8 * 700);
  for (std::size_t n = 0; n < square.size(); ++n) square[n] = (n / 48) % 2 ? -32768 : 32767;
  for (const EQ_Arithmetic arithmetic : kArithmetics) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      const std::int32_t rateIndex = channels % EQ_RATE_INDEX_COUNT;
      SCOPED_TRACE(testing::Message() << NameOf(arithmetic) << ", " << channels << " channels");
      Twins twins(FlatSettings(16, 16), rateIndex, arithmetic);
      const Samples input(square.begin(), square.begin() + 700 * channels);
      RunAndCompare(GetParam(), twins, input, channels, 700 * channels * 2, false);
      if (HasFatalFailure()) return;
    }
  }
}

// Random words everywhere, set directly in the instance. In the clean
// arithmetic the section words stay below 2^30 in magnitude: three 64-bit
// products of larger words can overflow the plain loop's accumulator.
TEST_P(FilterPathTest, MatchesThePlainLoopOnRandomWords) {
  std::mt19937 random(77);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<std::int32_t> section(-(1 << 30) + 1, (1 << 30) - 1);
  for (const EQ_Arithmetic arithmetic : kArithmetics) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << NameOf(arithmetic) << ", " << channels << " channels");
      Twins twins(FlatSettings(), 0, arithmetic);
      EQ_State& state = twins.fast.state;
      state.FiltersReady = 1;
      state.FilterArithmetic = arithmetic;
      state.PreampGain = any(random);
      const bool clean = arithmetic == EQ_ARITHMETIC_CLEAN;
      for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        EQ_BandSection& words = state.Bands[band];
        words.Alpha = clean ? section(random) : any(random);
        words.Beta = clean ? section(random) : any(random);
        words.Gamma = clean ? section(random) : any(random);
        // Every class with any Gamma, and now and then Gamma 0 or a band off.
        if (random() % 5 == 0) words.Gamma = 0;
        words.GainDelta = random() % 6 == 0 ? 0 : any(random);
        state.BandClasses[band] = static_cast<EQ_SectionClass>(random() % 3);
      }
      for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
        state.InHistory[slot] = {any(random), any(random)};
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
          state.OutHistory[slot][band] = {any(random), any(random)};
          state.Residues[slot][band] = {any(random), any(random)};
        }
      }
      twins.plain.state = state;
      twins.plain.state.Stream = &twins.plain.stream;
      for (int block = 0; block < 3; ++block) {
        // One frame first: afterwards E2 is the E1 set here, which no sum gives.
        const std::int32_t frames = block == 0 ? 1 : 1 + static_cast<std::int32_t>(random() % 150);
        Samples input(static_cast<std::size_t>(frames * channels));
        for (auto& s : input) s = static_cast<std::int16_t>(any(random));
        RunAndCompare(GetParam(), twins, input, channels, frames * channels * 2, block == 1);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Words the fast paths cannot fold into 32 bits (the clean sums' history terms
// taken into Beta and Gamma): a class N Beta and a class P Gamma near -2^31,
// where the plain loop's sums still fit. The results must not change.
TEST_P(FilterPathTest, MatchesThePlainLoopWhereFoldedWordsWouldNotFit) {
  std::mt19937 random(5);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  for (const std::int32_t channels : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    EQ_Settings settings = FlatSettings(-2, 6);
    Twins twins(settings, 1, EQ_ARITHMETIC_CLEAN);
    EQ_State& state = twins.fast.state;
    ASSERT_EQ(PrepareFilters(state, state.Settings), EQ_OK);
    state.Bands[1].Beta = INT32_MIN + 12345;  // class N
    state.Bands[6].Gamma = INT32_MIN + 777;   // class P
    ASSERT_EQ(state.BandClasses[1], EQ_SECTION_NEAR_ONE);
    ASSERT_EQ(state.BandClasses[6], EQ_SECTION_POSITIVE_GAMMA);
    for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
      for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        state.OutHistory[slot][band] = {any(random), any(random)};
        state.Residues[slot][band] = {any(random), any(random)};
      }
    }
    twins.plain.state = state;
    twins.plain.state.Stream = &twins.plain.stream;
    for (int block = 0; block < 2; ++block) {
      const Samples input = RandomSamples(random, static_cast<std::size_t>(90 * channels));
      RunAndCompare(GetParam(), twins, input, channels, 90 * channels * 2, false);
      if (HasFatalFailure()) return;
    }
  }
}

// --- The bounded kind of the device arithmetic ----------------------------

// Full-scale input with the sign of what each sample adds to the last
// output, h[j] - h[j-2] for the sample j frames before it (h the impulse
// response of the section's recursion): band 0 of the 48000 Hz set, the
// admitted section with the largest output bound, reaches its largest
// outputs. In blocks that end there and after; every slot alike.
TEST_P(FilterPathTest, MatchesThePlainLoopWhereOutputsReachTheirBound) {
  const EQ_BandSection& section = BandCoefficientSets[0][0];
  constexpr std::int32_t kFrames = 30000;
  std::vector<double> h = {1.0, section.Gamma / 134217728.0};
  while (h.size() < kFrames) {
    h.push_back(h[h.size() - 1] * section.Gamma / 134217728.0 -
                h[h.size() - 2] * section.Beta / 134217728.0);
  }
  Samples worst(kFrames);
  for (std::size_t j = 0; j < worst.size(); ++j) {
    worst[worst.size() - 1 - j] = h[j] - (j >= 2 ? h[j - 2] : 0.0) >= 0 ? 32767 : -32768;
  }
  for (const std::int32_t channels : {1, 2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    EQ_Settings settings = FlatSettings(-16);
    settings.BandDb[0] = 16;
    settings.BandDb[5] = -16;
    Twins twins(settings, 0, EQ_ARITHMETIC_DEVICE);
    std::int32_t largest = 0;
    std::size_t at = 0;
    for (const std::int32_t frames : {kFrames - 1, 1, 700}) {
      Samples input(static_cast<std::size_t>(frames * channels));
      for (std::int32_t n = 0; n < frames; ++n, ++at) {
        for (std::int32_t c = 0; c < channels; ++c) {
          input[static_cast<std::size_t>(n * channels + c)] = worst[at % worst.size()];
        }
      }
      RunAndCompare(GetParam(), twins, input, channels, frames * channels * 2, false);
      if (HasFatalFailure()) return;
      largest = std::max(largest, std::abs(twins.plain.state.OutHistory[0][0].Y1));
    }
    // 2^15 * Alpha * sum |h[j] - h[j-2]| is 42,212 for this section.
    EXPECT_GT(largest, 42000);
  }
}

// Histories on both sides of the check that admits a channel group to the
// bounded kind (|Y| <= 2^17, 16-bit X), some far beyond it, slot by slot, so
// that one block has groups of either kind; and the bands at and near fs/2
// (sets 2 to 5), never admitted, with outputs grown large.
TEST_P(FilterPathTest, MatchesThePlainLoopOnBothSidesOfTheBoundedCheck) {
  constexpr std::int32_t kLimit = 1 << 17;
  const std::int32_t outputs[] = {0,           kLimit,  -kLimit,    kLimit + 1,
                                  -kLimit - 1, 1 << 20, -(1 << 22), 1 << 25,
                                  -(1 << 28),  12345,   INT32_MIN,  INT32_MAX};
  const std::int32_t inputs[] = {32767, -32768, 32768, -32769, 1 << 30, -5};
  std::mt19937 random(1717);
  for (std::int32_t rateIndex = 0; rateIndex < EQ_RATE_INDEX_COUNT; ++rateIndex) {
    for (const std::int32_t channels : {1, 2, 3, 4, 7, 8}) {
      SCOPED_TRACE(testing::Message()
                   << "rate index " << rateIndex << ", " << channels << " channels");
      Twins twins(RandomSettings(random), rateIndex, EQ_ARITHMETIC_DEVICE);
      EQ_State& state = twins.fast.state;
      ASSERT_EQ(PrepareFilters(state, state.Settings), EQ_OK);
      for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
        // Most slots' inputs and outputs within the check; the others not.
        const bool within = random() % 3 != 0;
        state.InHistory[slot] = {
            within ? inputs[random() % 2] : inputs[random() % std::size(inputs)],
            within ? inputs[random() % 2] : inputs[random() % std::size(inputs)]};
        for (int band = 0; band < EQ_BAND_COUNT; ++band) {
          const std::size_t reach = within ? 5 : std::size(outputs);
          state.OutHistory[slot][band] = {outputs[random() % reach], outputs[random() % reach]};
        }
      }
      twins.plain.state = state;
      twins.plain.state.Stream = &twins.plain.stream;
      for (int block = 0; block < 3; ++block) {
        const std::int32_t frames = 1 + static_cast<std::int32_t>(random() % 300);
        const Samples input = RandomSamples(random, static_cast<std::size_t>(frames * channels));
        RunAndCompare(GetParam(), twins, input, channels, frames * channels * 2, block == 1);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// --- The silence rule ------------------------------------------------------

// Random words in every band's history and residues, active or not, as a
// signal would leave them; the bands at 0 dB keep theirs until the silence
// rule clears them, so a path that fails to clear shows.
void RandomSectionWords(std::mt19937& random, Twins& twins) {
  std::uniform_int_distribution<std::int32_t> output(-20000, 20000), residue(0, (1 << 27) - 1);
  EQ_State& state = twins.fast.state;
  for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      state.OutHistory[slot][band] = {output(random), output(random)};
      state.Residues[slot][band] = {residue(random), residue(random)};
    }
  }
  twins.plain.state = state;
  twins.plain.state.Stream = &twins.plain.stream;
}

// Quiet noise with exact zeros where `silent(slot, frame)` says.
template <class Silent>
Samples NoiseWithSilences(std::mt19937& random, std::int32_t channels, std::int32_t frames,
                          Silent silent) {
  std::uniform_int_distribution<int> quiet(-3000, 3000);
  Samples samples(static_cast<std::size_t>(frames * channels));
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    for (std::int32_t slot = 0; slot < channels; ++slot) {
      samples[static_cast<std::size_t>(frame * channels + slot)] =
          silent(slot, frame) ? 0 : static_cast<std::int16_t>(quiet(random));
    }
  }
  return samples;
}

// One band of each class of set 5 active (band 9 is the one whose sections
// cycle from any state), the others at 0 dB.
EQ_Settings SilenceSettings() {
  EQ_Settings settings = FlatSettings(-2);
  settings.BandDb[0] = 6;
  settings.BandDb[6] = -6;
  settings.BandDb[9] = 12;
  return settings;
}

// Rate index 5, Z = 2000. Slot k falls silent from frame 300 + 5k for 2600
// frames and from 3300 + 5k for 2100, so its count reaches Z at frames
// 2299 + 5k and 5299 + 5k; the blocks put those of slot 0 inside a block,
// on a block's first and last frame and in blocks of one frame, and carry
// counts from block to block. Then Z lowered below a count, and a silence
// counted in the device arithmetic that the clean one takes up.
TEST_P(FilterPathTest, MatchesThePlainLoopWhereSilenceClears) {
  constexpr std::int32_t kLimit = 8000 / 4;
  const auto silent = [](std::int32_t slot, std::int32_t frame) {
    const std::int32_t at = frame - 5 * slot;
    return (at >= 300 && at < 2900) || (at >= 3300 && at < 5400);
  };
  struct Plan {
    const char* what;
    std::vector<std::int32_t> blocks;
  };
  const Plan plans[] = {
      {"Z inside blocks of 700 frames", {700, 700, 700, 700, 700, 700, 700, 700, 100}},
      {"Z on a block's first frame", {1000, 1299, 500, 2500, 500, 100}},
      {"Z on a block's last frame", {1000, 1300, 500, 2500, 500}},
      {"Z in blocks of one frame", {2297, 1, 1, 1, 1, 2997, 1, 1, 1, 400}},
  };
  std::mt19937 random(2025);
  for (const Plan& plan : plans) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << plan.what << ", " << channels << " channels");
      Twins twins(SilenceSettings(), 5, EQ_ARITHMETIC_CLEAN);
      ASSERT_EQ(PrepareFilters(twins.fast.state, twins.fast.state.Settings), EQ_OK);
      ASSERT_EQ(twins.fast.state.SilenceLimit, kLimit);
      RandomSectionWords(random, twins);
      std::int32_t total = 0;
      for (const std::int32_t frames : plan.blocks) total += frames;
      const Samples input = NoiseWithSilences(random, channels, total, silent);
      std::size_t at = 0;
      int reached = 0;
      for (const std::int32_t frames : plan.blocks) {
        const auto count = static_cast<std::size_t>(frames * channels);
        const Samples block(input.begin() + static_cast<long>(at),
                            input.begin() + static_cast<long>(at + count));
        at += count;
        RunAndCompare(GetParam(), twins, block, channels, frames * channels * 2, at % 3 == 0);
        if (HasFatalFailure()) return;
        if (twins.plain.state.ZeroRuns[0] == kLimit) ++reached;
      }
      EXPECT_GT(reached, 0) << "the count never reached Z";
    }
  }

  for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
    SCOPED_TRACE(testing::Message()
                 << "Z lowered, then device between, " << channels << " channels");
    // Rate index 0 first: Z = 12000, and 3000 zeros leave the rule unapplied.
    Twins twins(SilenceSettings(), 0, EQ_ARITHMETIC_CLEAN);
    ASSERT_EQ(PrepareFilters(twins.fast.state, twins.fast.state.Settings), EQ_OK);
    RandomSectionWords(random, twins);
    const auto silentFrom = [](std::int32_t from) {
      return [from](std::int32_t, std::int32_t frame) { return frame >= from; };
    };
    const auto run = [&](std::int32_t frames, std::int32_t silenceFrom) {
      const Samples block = NoiseWithSilences(random, channels, frames, silentFrom(silenceFrom));
      RunAndCompare(GetParam(), twins, block, channels, frames * channels * 2, false);
    };
    run(3300, 300);
    ASSERT_EQ(twins.plain.state.ZeroRuns[0], 3000);
    // Rebuilt for rate index 5: the count of 3000 is past Z = 2000, so the
    // next zero sample clears.
    for (Bank* bank : {&twins.fast, &twins.plain}) bank->stream.RateIndex = 5;
    twins.ChangeSettings(SilenceSettings());
    run(500, 0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(twins.plain.state.ZeroRuns[0], kLimit);
    // The device arithmetic counts too but never clears: its low band stays
    // at a constant in silence. The next clean block finds the count at Z
    // and clears at its first sample.
    for (Bank* bank : {&twins.fast, &twins.plain}) bank->state.Arithmetic = EQ_ARITHMETIC_DEVICE;
    twins.ChangeSettings(SilenceSettings());
    run(2600, 100);
    if (HasFatalFailure()) return;
    ASSERT_EQ(twins.plain.state.ZeroRuns[0], kLimit);
    for (Bank* bank : {&twins.fast, &twins.plain}) bank->state.Arithmetic = EQ_ARITHMETIC_CLEAN;
    twins.ChangeSettings(SilenceSettings());
    run(300, 0);
    if (HasFatalFailure()) return;
  }
}

// Lengths of Z no stored set gives, set in the instance: shorter than a
// chunk, where the fast paths count sample by sample, and around a chunk's
// length; silences of random lengths around Z, so that the rule acts many
// times in a block and right after a clear.
TEST_P(FilterPathTest, MatchesThePlainLoopWhereShortSilencesClear) {
  std::mt19937 random(31);
  const std::int32_t frameCounts[] = {1, 2, 3, 5, 64, 127, 128, 129, 333, 1000};
  for (const std::int32_t limit : {3, 4, 5, 60, 127, 128, 129, 200}) {
    for (std::int32_t channels = 1; channels <= EQ_MAX_CHANNELS; ++channels) {
      SCOPED_TRACE(testing::Message() << "Z " << limit << ", " << channels << " channels");
      Twins twins(SilenceSettings(), 5, EQ_ARITHMETIC_CLEAN);
      ASSERT_EQ(PrepareFilters(twins.fast.state, twins.fast.state.Settings), EQ_OK);
      twins.fast.state.SilenceLimit = limit;
      RandomSectionWords(random, twins);
      // Each slot alternates noise and silence, with lengths from 1 to 2 Z.
      std::uniform_int_distribution<std::int32_t> length(1, 2 * limit);
      std::int32_t ends[EQ_MAX_CHANNELS];
      bool quiet[EQ_MAX_CHANNELS];
      for (int slot = 0; slot < EQ_MAX_CHANNELS; ++slot) {
        ends[slot] = length(random);
        quiet[slot] = slot % 2 == 0;
      }
      std::int32_t frame = 0;
      const auto silent = [&](std::int32_t slot, std::int32_t n) {
        while (frame + n >= ends[slot]) {
          ends[slot] += length(random);
          quiet[slot] = !quiet[slot];
        }
        return quiet[slot];
      };
      for (int block = 0; block < 12; ++block) {
        const std::int32_t frames = frameCounts[random() % std::size(frameCounts)];
        const Samples input = NoiseWithSilences(random, channels, frames, silent);
        frame += frames;
        RunAndCompare(GetParam(), twins, input, channels, frames * channels * 2, random() % 3 == 0);
        if (HasFatalFailure()) return;
      }
    }
  }
}

std::string PathTestName(const testing::TestParamInfo<FilterPath>& info) {
  switch (info.param) {
    case FilterPath::kPortable:
      return "Portable";
    case FilterPath::kSse41:
      return "Sse41";
    case FilterPath::kAvx2:
      return "Avx2";
    case FilterPath::kNeon:
      return "Neon";
    case FilterPath::kAvx512:
      return "Avx512";
    default:
      return "Reference";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFastPath, FilterPathTest,
                         testing::Values(FilterPath::kPortable, FilterPath::kSse41,
                                         FilterPath::kAvx2, FilterPath::kAvx512, FilterPath::kNeon),
                         PathTestName);

TEST(FilterPathSelection, TheFastestAvailablePathIsTakenAndOthersAreRefused) {
  EXPECT_TRUE(FilterPathAvailable(FilterPath::kReference));
  EXPECT_TRUE(FilterPathAvailable(FilterPath::kPortable));
  FilterPath fastest = FilterPath::kPortable;
  for (const FilterPath path :
       {FilterPath::kNeon, FilterPath::kSse41, FilterPath::kAvx2, FilterPath::kAvx512}) {
    if (FilterPathAvailable(path)) fastest = path;
  }
  const FilterPath selected = SelectedFilterPath();
  EXPECT_EQ(selected, fastest) << FilterPathName(selected);

  for (int i = 0; i < kFilterPathCount; ++i) {
    const auto path = static_cast<FilterPath>(i);
    ASSERT_EQ(SelectFilterPath(path), FilterPathAvailable(path)) << FilterPathName(path);
    EXPECT_EQ(SelectedFilterPath(), FilterPathAvailable(path) ? path : FilterPath::kReference)
        << FilterPathName(path);
    if (FilterPathAvailable(path)) SelectFilterPath(FilterPath::kReference);
  }
  SelectFilterPath(selected);
}

}  // namespace
