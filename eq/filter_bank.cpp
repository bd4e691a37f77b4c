#include "filter_bank.h"

#include "filter_bank_clean.h"
#include "filter_paths.h"
#include "filter_tables.h"
#include "fixed_q27.h"
#include "plain_filter_loop.h"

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
  // The set's own rate: a derived set's is the instance's.
  const std::int32_t rateHz = state.CoefficientSet != nullptr && state.CoefficientSetRateHz > 0
                                  ? state.CoefficientSetRateHz
                                  : BandCoefficientSetRatesHz[state.Stream->RateIndex];
  state.SilenceLimit = CleanSilenceLimit(rateHz);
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

  const auto bandOutput = [&state](std::int32_t slot, int band, std::int32_t difference) {
    const EQ_BandSection& section = state.Bands[band];
    EQ_OutputHistory& history = state.OutHistory[slot][band];
    const std::int32_t y = WrapAdd(
        WrapSubtract(Multiply(difference, section.Alpha), Multiply(history.Y2, section.Beta)),
        Multiply(history.Y1, section.Gamma));
    history.Y2 = history.Y1;
    history.Y1 = y;
    return Multiply(section.GainDelta, y);
  };
  // Halving after the preamp puts the 0 dB output at -6 dB; the shift is
  // arithmetic, so it rounds toward minus infinity.
  const auto outputStage = [&state](std::int32_t mixed) {
    return q27::SaturateToInt16(Multiply(mixed, state.PreampGain) >> 1);
  };
  // The silence rule is the clean arithmetic's: here the histories are the
  // devices', and silence only counted.
  const auto silent = [](std::int32_t) {};
  return RunPlainFilterLoop(state, silent, bandOutput, outputStage);
}

// The loops above and RunFiltersClean define the results; the path that runs
// is the fastest that gives the same bits on this CPU (simd/filter_paths.cpp).
std::int32_t RunFilters(EQ_State& state) {
  return RunFiltersOnPath(state, SelectedFilterPath());
}
