#include "sounds.h"

#include <sndfile.h>

#include <stdexcept>

namespace test_support {

void WriteSound(const std::string& path, const Sound& sound) {
  SF_INFO info{};
  info.channels = sound.Channels;
  info.samplerate = sound.SampleRate;
  info.format = sound.Format != 0 ? sound.Format : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  const sf_count_t frames = static_cast<sf_count_t>(sound.Samples.size()) / sound.Channels;
  sf_count_t written = 0;
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    // Full scale at 1.0, as floating-point sound files have it.
    std::vector<float> scaled(sound.Samples.begin(), sound.Samples.end());
    for (float& value : scaled) value /= 32768.0f;
    written = sf_writef_float(file, scaled.data(), frames);
  } else {
    written = sf_writef_short(file, sound.Samples.data(), frames);
  }
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path);
}

Sound ReadSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  Sound sound;
  sound.Channels = info.channels;
  sound.SampleRate = info.samplerate;
  sound.Format = info.format;
  sound.Samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(file, sound.Samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) throw std::runtime_error("short read from " + path);
  return sound;
}

std::vector<std::int16_t> Noise(std::size_t count, std::uint32_t seed, std::int16_t amplitude) {
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::int16_t& sample : samples) {
    state = state * 1664525u + 1013904223u;  // a plain LCG is enough for test input
    const auto unit = static_cast<std::int32_t>(state >> 16) - 32768;  // -32768..32767
    sample = static_cast<std::int16_t>(unit * amplitude / 32768);
  }
  return samples;
}

}  // namespace test_support
