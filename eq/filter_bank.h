// The equalizer's signal path over one instance: PrepareFilters turns the
// settings and the rate index into gains and band sections, RunFilters passes
// the block at the instance's Stream through them.
#pragma once

#include <cstdint>

#include "engine_state.h"

// EQ_DISABLED when settings.Enabled is 0 (nothing touched); otherwise
// rebuilds PreampGain and Bands if FiltersReady is 0, limiting the band levels
// stored in `settings` to -20..+20, and returns EQ_OK. A rebuild also takes
// state.Arithmetic, each band's class, the sections of state.CoefficientSet
// when it is set, else of the stored set numbered by state.Stream->RateIndex,
// and the silence rule's length for that set's rate
// (state.CoefficientSetRateHz for an instance's own set). RateIndex must be
// 0..5 unless the instance has a set and its rate.
std::int32_t PrepareFilters(EQ_State& state, EQ_Settings& settings);

// Filters every whole frame of the block described by *state.Stream in the
// arithmetic the coefficients were built for, sets its OutLength to InLength
// and returns EQ_OK. Relies on a record that has passed the stream checks
// (buffers set, InLength >= 0, Channels 1..8).
std::int32_t RunFilters(EQ_State& state);

// RunFilters for an instance built with the device arithmetic, written out as
// its equations: the definition of the results that every faster path gives.
std::int32_t RunFiltersDevice(EQ_State& state);
