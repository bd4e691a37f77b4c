#include "filter_bank.h"

#include "filter_bank_clean.h"
#include "filter_paths.h"
#include "filter_tables.h"
#include "fixed_q27.h"

namespace {

// The engine's copy keeps band levels within this range; only -16..+16 dB
// reaches the gains.
constexpr std::int32_t kStoredBandLimitDb = 20;

constexpr std::int32_t Limit(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

std::int32_t GainForLevel(std::int32_t db) {
  return GainTableQ27[Limit(db, kMinGainDb, kMaxGainDb) - kMinGainDb];
}

}  // namespace

std::int32_t PrepareFilters(EQ_State& state, EQ_Settings& settings) {
  if (settings.Enabled == 0) return EQ_DISABLED;
  if (state.FiltersReady != 0) return EQ_OK;

  state.PreampGain = GainForLevel(settings.PreampDb);
  const EQ_BandSection* set = state.CoefficientSet != nullptr
                                  ? state.CoefficientSet
                                  : BandCoefficientSets[state.Stream->RateIndex];
  if (settings.ClampBands == 0) settings.ClampBands = 1;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    settings.BandDb[band] = Limit(settings.BandDb[band], -kStoredBandLimitDb, kStoredBandLimitDb);
    state.Bands[band] = set[band];
    state.Bands[band].GainDelta = GainForLevel(settings.BandDb[band]) - q27::kOne;
    state.BandClasses[band] = CleanSectionClass(set[band].Gamma);
  }
  state.FilterArithmetic = state.Arithmetic;
  state.FiltersReady = 1;
  return EQ_OK;
}

// The device arithmetic: every product truncated, histories in whole sample
// units, as on the original devices.
std::int32_t RunFiltersDevice(EQ_State& state) {
  using q27::Multiply;
  using q27::WrapAdd;
  using q27::WrapSubtract;

  EQ_StreamParams& stream = *state.Stream;
  const std::int16_t* in = stream.InBuffer;
  std::int16_t* out = stream.OutBuffer;
  const std::int32_t channels = stream.Channels;
  const std::int32_t frames = stream.InLength / (2 * channels);
  // The whole length is reported, a trailing partial frame included.
  stream.OutLength = stream.InLength;

  // A band at 0 dB is skipped whole, its history frozen; which bands those
  // are cannot change within a block, so it is decided once here.
  int activeBands[EQ_BAND_COUNT];
  int activeCount = 0;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    if (state.Bands[band].GainDelta != 0) activeBands[activeCount++] = band;
  }

  // Positions are visited in buffer order and each sample is read before its
  // output is stored, so the output may overwrite the input in place.
  std::size_t position = 0;
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    for (std::int32_t slot = 0; slot < channels; ++slot, ++position) {
      const std::int32_t x = in[position];
      EQ_InputHistory& input = state.InHistory[slot];
      const std::int32_t difference = WrapSubtract(x, input.X2);  // x[n] - x[n-2]
      input.X2 = input.X1;
      input.X1 = x;

      std::int32_t sum = 0;
      for (int i = 0; i < activeCount; ++i) {
        const EQ_BandSection& section = state.Bands[activeBands[i]];
        EQ_OutputHistory& history = state.OutHistory[slot][activeBands[i]];
        const std::int32_t y = WrapAdd(
            WrapSubtract(Multiply(difference, section.Alpha), Multiply(history.Y2, section.Beta)),
            Multiply(history.Y1, section.Gamma));
        history.Y2 = history.Y1;
        history.Y1 = y;
        sum = WrapAdd(sum, Multiply(section.GainDelta, y));
      }
      // Halving after the preamp puts the 0 dB output at -6 dB; the shift is
      // arithmetic, so it rounds toward minus infinity.
      const std::int32_t scaled = Multiply(WrapAdd(x, sum), state.PreampGain) >> 1;
      out[position] = q27::SaturateToInt16(scaled);
    }
  }
  return EQ_OK;
}

// The loops above and RunFiltersClean define the results; the path that runs
// is the fastest that gives the same bits on this CPU (simd/filter_paths.cpp).
std::int32_t RunFilters(EQ_State& state) {
  return RunFiltersOnPath(state, SelectedFilterPath());
}
