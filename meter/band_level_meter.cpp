// Ten levels for a spectrum display: the first channel is averaged down to
// at most 256 samples and correlated with one cosine per band. Integer
// arithmetic only, bounded work whatever the block length.
#include "meter_tables.h"

std::int16_t MeterScratch[kMeterScratchSize];

namespace {

// How a sample rate is analysed: groups of 2^shift frames are averaged, at
// most `frameCap` frames are read, and short blocks get their levels
// multiplied by 2^adjust.
struct RateClass {
  int shift;
  std::int32_t frameCap;
  MeterRow row;
  int adjust;
};

// The adjust is decided on the block's own frame count, before the cap.
RateClass ClassifyRate(std::int32_t sampleRate, std::int32_t frames) {
  if (sampleRate < 16000) return {0, 256, kRowBelow16000, 0};
  if (sampleRate == 16000) return {1, 512, kRowAt16000, frames <= 256 ? 1 : 0};
  return {2, 1024, kRowAbove16000, frames <= 256 ? 2 : (frames <= 512 ? 1 : 0)};
}

// Averages the first channel over groups of 2^shift frames into MeterScratch;
// returns the number of averages. Trailing frames short of a group are ignored.
std::int32_t Decimate(const std::int16_t* samples, std::int32_t channels, std::int32_t frames,
                      int shift) {
  const std::int32_t count = frames >> shift;
  const std::int32_t group = std::int32_t{1} << shift;
  const std::int16_t* frame = samples;
  for (std::int32_t j = 0; j < count; ++j) {
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < group; ++i, frame += channels) sum += frame[0];
    // An arithmetic shift: the average rounds toward minus infinity and fits 16 bits.
    MeterScratch[j] = static_cast<std::int16_t>(sum >> shift);
  }
  return count;
}

// Correlation of the averages with cos(pi*bin*(2j + 1)/64): a running phase
// that starts half a sample in, masked into the table at every lookup.
std::int32_t CorrelateBin(std::int32_t count, std::int32_t bin) {
  std::int32_t acc = 0;
  std::int32_t phase = bin;
  for (std::int32_t j = 0; j < count; ++j, phase += 2 * bin) {
    // The Q14 product rounded to nearest, halves upward; |term| <= 32768.
    acc += (CosTableQ14[phase & (kCosTableSize - 1)] * std::int32_t{MeterScratch[j]} + 8192) >> 14;
  }
  return acc < 0 ? -acc : acc;
}

}  // namespace

std::int32_t ScaleMeterLevel(std::int32_t magnitude, int adjust) {
  const std::int32_t level = (magnitude + (std::int32_t{1} << (9 - adjust))) >> (10 - adjust);
  return level > METER_MAX_LEVEL ? METER_MAX_LEVEL : level;
}

extern "C" EQ_API std::int32_t EQ_CALL tuGetWavFreqBand(const std::int16_t* samples,
                                                        std::int32_t length, std::int32_t channels,
                                                        std::int32_t sampleRate,
                                                        std::int32_t* levels) {
  // Unsigned differences: zero and negative counts and rates fail too.
  if (samples == nullptr || length < 0 ||
      static_cast<std::uint32_t>(channels) - METER_MIN_CHANNELS >
          METER_MAX_CHANNELS - METER_MIN_CHANNELS ||
      static_cast<std::uint32_t>(sampleRate) - METER_MIN_RATE > METER_MAX_RATE - METER_MIN_RATE ||
      levels == nullptr) {
    return -1;
  }

  std::int32_t frames = length / (2 * channels);
  const RateClass rate = ClassifyRate(sampleRate, frames);
  if (frames > rate.frameCap) frames = rate.frameCap;
  const std::int32_t count = Decimate(samples, channels, frames, rate.shift);

  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    levels[band] = ScaleMeterLevel(CorrelateBin(count, MeterBinRows[rate.row][band]), rate.adjust);
  }
  return 0;
}
