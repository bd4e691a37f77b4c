// eqsignal: writes a test signal to a sound file, for trying the equalizer
// out and for the demo: pink noise, a logarithmic sine sweep, both in turn,
// or a steady tone. Everything is generated here from a fixed seed, so the
// same command always writes the same samples.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "command_line.h"
#include "sound_format.h"

namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitRefused;
using eq_tools::Report;

constexpr char kProgram[] = "eqsignal";
constexpr double kFadeSeconds = 0.01;  // no clicks at the ends of a part

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  double Uniform() {  // -1 .. 1
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t value = state_ * 0x2545F4914F6CDD1DULL;
    return double(value >> 11) / double(1ULL << 52) - 1.0;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Pink noise by summing random rows that are renewed ever more rarely: row k
// changes every 2^k samples, so each octave down gets as much power as the
// one above it. Of about unit RMS; its mean, which the rarely renewed rows
// leave far from 0 over a few seconds, is taken out when it is faded.
std::vector<double> PinkNoise(std::int64_t frames) {
  constexpr int kRows = 16;
  Random random;
  double rows[kRows];
  double sum = 0;
  for (double& row : rows) sum += row = random.Uniform();
  std::vector<double> signal(static_cast<std::size_t>(frames));
  for (std::int64_t n = 0; n < frames; ++n) {
    // The row renewed at sample n is the number of trailing zero bits of n.
    const int row =
        n == 0 ? 0 : std::min(kRows - 1, __builtin_ctzll(static_cast<unsigned long long>(n)));
    sum -= rows[row];
    sum += rows[row] = random.Uniform();
    signal[static_cast<std::size_t>(n)] = (sum + random.Uniform()) / std::sqrt((kRows + 1) / 3.0);
  }
  return signal;
}

// A sine whose frequency rises exponentially from `lowHz` to `highHz`.
std::vector<double> Sweep(std::int64_t frames, double rate, double lowHz, double highHz) {
  std::vector<double> signal(static_cast<std::size_t>(frames));
  const double seconds = double(frames) / rate;
  const double growth = std::log(highHz / lowHz);
  for (std::int64_t n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    const double phase =
        2 * std::numbers::pi * lowHz * seconds / growth * (std::exp(t / seconds * growth) - 1);
    signal[static_cast<std::size_t>(n)] = std::sin(phase);
  }
  return signal;
}

std::vector<double> Tone(std::int64_t frames, double rate, double hz) {
  std::vector<double> signal(static_cast<std::size_t>(frames));
  for (std::int64_t n = 0; n < frames; ++n) {
    signal[static_cast<std::size_t>(n)] = std::sin(2 * std::numbers::pi * hz * double(n) / rate);
  }
  return signal;
}

// The fade's gain at each sample: rising from 0 over kFadeSeconds, falling
// to 0 over the last.
std::vector<double> FadeGains(std::size_t size, double rate) {
  std::vector<double> gains(size, 1.0);
  const std::size_t length = std::min(size / 2, std::size_t(kFadeSeconds * rate));
  for (std::size_t n = 0; n < length; ++n) {
    gains[n] = gains[size - 1 - n] = double(n) / double(length);
  }
  return gains;
}

void Fade(std::vector<double>& signal, double rate) {
  const std::vector<double> gains = FadeGains(signal.size(), rate);
  for (std::size_t n = 0; n < signal.size(); ++n) signal[n] *= gains[n];
}

// Fades the noise with a mean of exactly 0 (an offset in the test signal
// would pass for one of the equalizer's own) and scales its peak to 1, so
// that its level is its peak, as for the other parts, and no sample reaches
// full scale. The mean goes out in the fade's shape, so that the noise
// still starts and stops at 0.
void FadeNoise(std::vector<double>& noise, double rate) {
  const std::vector<double> gains = FadeGains(noise.size(), rate);
  double sum = 0, gainSum = 0;
  for (std::size_t n = 0; n < noise.size(); ++n) {
    noise[n] *= gains[n];
    sum += noise[n];
    gainSum += gains[n];
  }
  const double mean = gainSum > 0 ? sum / gainSum : 0;
  double peak = 0;
  for (std::size_t n = 0; n < noise.size(); ++n) {
    noise[n] -= mean * gains[n];
    peak = std::max(peak, std::fabs(noise[n]));
  }
  if (peak > 0) {
    for (double& value : noise) value /= peak;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a test signal (16-bit PCM) for trying the equalizer.", kProgram};
  app.footer(
      "Exit status: 0 written; 1 the file could not be written; 2 the command line was "
      "refused.\n");
  std::string path, kind = "both";
  double seconds = 3, rate = 44100, toneHz = 1000, levelDb = -12;
  int channels = 2;
  app.add_option("OUT", path, "sound file to write (.wav, .flac, ...)")->required();
  app.add_option("--kind", kind, "pink, sweep, both (pink noise, then the sweep) or tone")
      ->check(CLI::IsMember({"pink", "sweep", "both", "tone"}));
  app.add_option("--seconds", seconds, "length of each part")->check(CLI::Range(0.05, 600.0));
  app.add_option("--rate", rate, "sampling rate in Hz")->check(CLI::Range(1000.0, 384000.0));
  app.add_option("--channels", channels, "channels, all the same signal")->check(CLI::Range(1, 8));
  app.add_option("--frequency", toneHz, "frequency of the tone in Hz")->check(CLI::PositiveNumber);
  app.add_option("--level", levelDb,
                 "peak level of each part in dB below full scale (the noise's RMS lies 12 to 14 "
                 "dB below its peak)")
      ->check(CLI::Range(-60.0, 0.0));
  if (const int status = eq_tools::ParseCommandLine(app, argc, argv); status >= 0) return status;
  if (kind == "tone" && toneHz >= rate / 2) {
    Report(kProgram, "--frequency", "must lie below half the sampling rate");
    return kExitRefused;
  }

  const auto frames = static_cast<std::int64_t>(seconds * rate);
  const double amplitude = std::pow(10.0, levelDb / 20) * 32767;
  std::vector<double> signal;
  const auto append = [&](std::vector<double> part, double scale) {
    Fade(part, rate);
    for (const double value : part) signal.push_back(value * scale);
  };
  if (kind == "pink" || kind == "both") {
    std::vector<double> noise = PinkNoise(frames);
    FadeNoise(noise, rate);
    for (const double value : noise) signal.push_back(value * amplitude);
  }
  if (kind == "sweep" || kind == "both") {
    append(Sweep(frames, rate, 20, std::min(20000.0, 0.45 * rate)), amplitude);
  }
  if (kind == "tone") append(Tone(frames, rate, toneHz), amplitude);

  std::vector<std::int16_t> samples;
  samples.reserve(signal.size() * static_cast<std::size_t>(channels));
  for (const double value : signal) {
    const double limited = std::clamp(std::round(value), -32768.0, 32767.0);
    for (int channel = 0; channel < channels; ++channel) {
      samples.push_back(static_cast<std::int16_t>(limited));
    }
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  std::string why;
  if (!eq_tools::OutputFormatFor(path, channels, info.samplerate, &info.format, &why)) {
    Report(kProgram, path, why);
    return kExitRefused;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    Report(kProgram, path, std::string("cannot write: ") + sf_strerror(nullptr));
    return kExitFailure;
  }
  const sf_count_t written = sf_writef_short(file, samples.data(), sf_count_t(signal.size()));
  const int closed = sf_close(file);
  if (written != sf_count_t(signal.size()) || closed != 0) {
    Report(kProgram, path, "cannot write all of it");
    return kExitFailure;
  }
  return 0;
}
