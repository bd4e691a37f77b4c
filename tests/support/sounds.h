// Small sound files for the tools' tests, written and read with libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Sound {
  std::vector<std::int16_t> Samples;  // interleaved
  int Channels = 0;
  int SampleRate = 0;
  int Format = 0;  // libsndfile's format word
};

// Writes a 16-bit WAV file (or the given libsndfile format; a floating-point
// one gets the samples with full scale at 1.0).
void WriteSound(const std::string& path, const Sound& sound);
Sound ReadSound(const std::string& path);

// Deterministic noise of full 16-bit range, for inputs with every frequency.
std::vector<std::int16_t> Noise(std::size_t count, std::uint32_t seed, std::int16_t amplitude);

}  // namespace test_support
