// The walk through a block that both plain loops share; they differ only in
// how a band steps and in the output stage, which they pass in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_state.h"
#include "fixed_q27.h"

// Per sample: the slot's count of its latest zero samples, up to Z, and
// `silent(slot)` before anything is filtered when a zero sample finds the
// count at Z; x[n] - x[n-2] through the input history, the sum of every
// active band's weighted output (`bandOutput(slot, band, difference)`, which
// also steps the band's state), and `outputStage(x + sum)` as the stored
// sample. A band at 0 dB is skipped whole, its state frozen; which bands
// those are cannot change within a block, so it is decided once here.
template <class Silent, class BandOutput, class OutputStage>
std::int32_t RunPlainFilterLoop(EQ_State& state, Silent silent, BandOutput bandOutput,
                                OutputStage outputStage) {
  EQ_StreamParams& stream = *state.Stream;
  const std::int16_t* in = stream.InBuffer;
  std::int16_t* out = stream.OutBuffer;
  const std::int32_t channels = stream.Channels;
  const std::int32_t frames = stream.InLength / (2 * channels);
  // The whole length is reported, a trailing partial frame included.
  stream.OutLength = stream.InLength;

  int activeBands[EQ_BAND_COUNT];
  int activeCount = 0;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    if (state.Bands[band].GainDelta != 0) activeBands[activeCount++] = band;
  }

  const std::int32_t limit = state.SilenceLimit;
  // Positions are visited in buffer order and each sample is read before its
  // output is stored, so the output may overwrite the input in place.
  std::size_t position = 0;
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    for (std::int32_t slot = 0; slot < channels; ++slot, ++position) {
      const std::int32_t x = in[position];
      std::int32_t& run = state.ZeroRuns[slot];
      if (x != 0) {
        run = 0;
      } else {
        run = run < limit ? run + 1 : limit;
        if (run == limit) silent(slot);
      }
      EQ_InputHistory& input = state.InHistory[slot];
      const std::int32_t difference = q27::WrapSubtract(x, input.X2);  // x[n] - x[n-2]
      input.X2 = input.X1;
      input.X1 = x;

      std::int32_t sum = 0;
      for (int i = 0; i < activeCount; ++i) {
        sum = q27::WrapAdd(sum, bandOutput(slot, activeBands[i], difference));
      }
      out[position] = outputStage(q27::WrapAdd(x, sum));
    }
  }
  return EQ_OK;
}
