// Runs fixed pseudo-random blocks through the filter bank, in each of its
// arithmetics, and the level meter and prints one line per case: a digest of
// every output sample and of the filter histories, the silence counts (and
// the clean arithmetic's residues), or the ten levels. Built for two targets from the same sources,
// the two listings must be identical.
//
// results_digest            prints the listing
// results_digest FILE       compares the listing with FILE; exit 1 on any difference
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter_bank.h"
#include "level_meter.h"

namespace {

// The same sequence on every target (no library distribution in between).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform enough over [low, high] for test input.
  std::int32_t Between(std::int32_t low, std::int32_t high) {
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    return static_cast<std::int32_t>(low + static_cast<std::int64_t>(Next() % span));
  }

 private:
  std::uint64_t state_;
};

// FNV-1a over 32-bit words taken as little-endian bytes.
class Digest {
 public:
  void Add(std::int32_t word) {
    auto value = static_cast<std::uint32_t>(word);
    for (int byte = 0; byte < 4; ++byte, value >>= 8) {
      hash_ = (hash_ ^ (value & 0xFF)) * 0x100000001B3u;
    }
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

std::vector<std::int16_t> RandomBlock(Random& random, std::size_t samples, std::int32_t peak) {
  std::vector<std::int16_t> block(samples);
  // At full scale every eighth stretch sits at the rails, so that saturation is exercised.
  for (std::size_t i = 0; i < samples; ++i) {
    const bool rail = peak == 32767 && (i / 64) % 8 == 7;
    const std::int32_t value =
        rail ? (random.Next() & 1 ? 32767 : -32768) : random.Between(-peak - 1, peak);
    block[i] = static_cast<std::int16_t>(value);
  }
  return block;
}

// Levels from within the range and beyond it on both sides; some bands at 0 dB.
EQ_Settings RandomSettings(Random& random) {
  EQ_Settings settings{};
  settings.Enabled = 1;
  settings.PreampDb = random.Between(-20, 20);
  for (std::int32_t& level : settings.BandDb) {
    level = random.Next() % 4 == 0 ? 0 : random.Between(-24, 24);
  }
  return settings;
}

void AddState(Digest& digest, const EQ_State& state) {
  for (const EQ_InputHistory& slot : state.InHistory) {
    digest.Add(slot.X1);
    digest.Add(slot.X2);
  }
  for (const auto& slot : state.OutHistory) {
    for (const EQ_OutputHistory& band : slot) {
      digest.Add(band.Y1);
      digest.Add(band.Y2);
    }
  }
  for (const std::int32_t run : state.ZeroRuns) digest.Add(run);
  if (state.FilterArithmetic != EQ_ARITHMETIC_CLEAN) return;
  for (const auto& slot : state.Residues) {
    for (const EQ_Residues& band : slot) {
      digest.Add(band.E1);
      digest.Add(band.E2);
    }
  }
}

// Several blocks of one stream, with a settings change half-way that keeps
// the histories, as a re-read would. Both arithmetics see the same blocks.
void EqualizerCases(EQ_Arithmetic arithmetic, const char* label, std::vector<std::string>& lines) {
  Random random(20240611);
  for (int trial = 0; trial < 96; ++trial) {
    const std::int32_t channels = 1 + trial % EQ_MAX_CHANNELS;
    const std::int32_t rateIndex = trial % EQ_RATE_INDEX_COUNT;
    const std::int32_t peak = trial % 3 == 0 ? 32767 : (trial % 3 == 1 ? 8000 : 300);
    EQ_State state{};
    EQ_StreamParams stream{};
    state.Stream = &stream;
    state.Arithmetic = arithmetic;
    stream.RateIndex = rateIndex;
    state.Settings = RandomSettings(random);
    Digest digest;
    for (int block = 0; block < 4; ++block) {
      if (block == 2) {
        state.Settings = RandomSettings(random);
        state.FiltersReady = 0;
      }
      const auto frames = static_cast<std::size_t>(random.Between(0, 700));
      const std::vector<std::int16_t> input =
          RandomBlock(random, frames * static_cast<std::size_t>(channels), peak);
      std::vector<std::int16_t> output(input.size());
      stream.InBuffer = input.data();
      stream.OutBuffer = output.data();
      stream.InLength = static_cast<std::int32_t>(input.size() * 2);
      stream.Channels = channels;
      PrepareFilters(state, state.Settings);
      RunFilters(state);
      for (const std::int16_t sample : output) digest.Add(sample);
    }
    AddState(digest, state);
    char line[128];
    std::snprintf(line, sizeof line,
                  "%s %2d: rate index %" PRId32 ", %" PRId32 " channels, digest %016" PRIx64, label,
                  trial, rateIndex, channels, digest.Value());
    lines.emplace_back(line);
  }
}

// Noise, then silences around Z long in blocks of random sizes, with a
// settings change inside the second: where the clean arithmetic's silence
// rule acts, and the counts of both arithmetics.
void SilenceCases(EQ_Arithmetic arithmetic, const char* label, std::vector<std::string>& lines) {
  static const std::int32_t kLimits[EQ_RATE_INDEX_COUNT] = {12000, 11025, 5512, 2756, 4000, 2000};
  Random random(4242);
  for (int trial = 0; trial < 24; ++trial) {
    const std::int32_t channels = 1 + trial % EQ_MAX_CHANNELS;
    const std::int32_t rateIndex = trial % EQ_RATE_INDEX_COUNT;
    EQ_State state{};
    EQ_StreamParams stream{};
    state.Stream = &stream;
    state.Arithmetic = arithmetic;
    stream.RateIndex = rateIndex;
    state.Settings = RandomSettings(random);
    Digest digest;
    const auto run = [&](std::size_t frames, bool silent) {
      std::vector<std::int16_t> input =
          RandomBlock(random, frames * static_cast<std::size_t>(channels), 8000);
      if (silent) input.assign(input.size(), 0);
      std::vector<std::int16_t> output(input.size());
      stream.InBuffer = input.data();
      stream.OutBuffer = output.data();
      stream.InLength = static_cast<std::int32_t>(input.size() * 2);
      stream.Channels = channels;
      PrepareFilters(state, state.Settings);
      RunFilters(state);
      for (const std::int16_t sample : output) digest.Add(sample);
    };
    for (int silence = 0; silence < 2; ++silence) {
      run(static_cast<std::size_t>(random.Between(1, 700)), false);
      std::int32_t left = kLimits[rateIndex] + random.Between(-3, 3);
      while (left > 0) {
        const std::int32_t frames = std::min(left, random.Between(1, 4096));
        if (silence == 1 && left < kLimits[rateIndex] / 2 && state.FiltersReady != 0) {
          state.Settings = RandomSettings(random);
          state.FiltersReady = 0;
        }
        run(static_cast<std::size_t>(frames), true);
        left -= frames;
      }
    }
    AddState(digest, state);
    char line[128];
    std::snprintf(line, sizeof line,
                  "%s silence %2d: rate index %" PRId32 ", %" PRId32
                  " channels, digest %016" PRIx64,
                  label, trial, rateIndex, channels, digest.Value());
    lines.emplace_back(line);
  }
}

void MeterCases(std::vector<std::string>& lines) {
  Random random(7031);
  const std::int32_t rates[] = {8000, 11025, 15999, 16000, 16001, 22050, 32000, 44100, 48000};
  int trial = 0;
  for (const std::int32_t rate : rates) {
    for (std::int32_t channels = 1; channels <= 6; ++channels, ++trial) {
      const auto frames = static_cast<std::size_t>(random.Between(0, 1300));
      // Quieter blocks keep most levels below the top of the display range.
      const std::int32_t peak = trial % 3 == 0 ? 32767 : (trial % 3 == 1 ? 4000 : 1000);
      const std::vector<std::int16_t> block =
          RandomBlock(random, frames * static_cast<std::size_t>(channels) + 1, peak);
      std::int32_t levels[METER_BAND_COUNT];
      const std::int32_t status = tuGetWavFreqBand(
          block.data(), static_cast<std::int32_t>(block.size() * 2), channels, rate, levels);
      char line[160];
      int used = std::snprintf(line, sizeof line,
                               "meter %2d: %" PRId32 " Hz, %" PRId32
                               " channels, %zu frames, "
                               "status %" PRId32 ", levels",
                               trial, rate, channels, frames, status);
      for (const std::int32_t level : levels) {
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                              " %" PRId32, level);
      }
      lines.emplace_back(line);
    }
  }
}

int Compare(const std::vector<std::string>& lines, const char* path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "results_digest: cannot read %s\n", path);
    return 1;
  }
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  int differing = 0;
  for (std::size_t i = 0; i < lines.size() || i < expected.size(); ++i) {
    const std::string here = i < lines.size() ? lines[i] : "(missing)";
    const std::string there = i < expected.size() ? expected[i] : "(missing)";
    if (here == there) continue;
    if (++differing <= 10) {
      std::printf("differs:\n  here:  %s\n  there: %s\n", here.c_str(), there.c_str());
    }
  }
  std::printf("%zu cases compared with %s, %d differ\n", lines.size(), path, differing);
  return differing == 0 && !lines.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lines;
  EqualizerCases(EQ_ARITHMETIC_DEVICE, "equalizer", lines);
  EqualizerCases(EQ_ARITHMETIC_CLEAN, "clean equalizer", lines);
  SilenceCases(EQ_ARITHMETIC_DEVICE, "equalizer", lines);
  SilenceCases(EQ_ARITHMETIC_CLEAN, "clean equalizer", lines);
  MeterCases(lines);
  if (argc > 1) return Compare(lines, argv[1]);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
