// The filter bank's clean arithmetic, beside the device arithmetic of
// filter_bank.cpp: the same coefficients, the same four multiplies per band
// and the same response, without the truncation's DC offset and its stuck
// output in silence.
#pragma once

#include <cstdint>

#include "engine_state.h"

// The band's class, from its Gamma word.
EQ_SectionClass CleanSectionClass(std::int32_t gamma);

// Z of the silence rule for a coefficient set made for `rateHz`: a quarter of
// a second of samples, and at least 3, so that the input history is 0
// wherever the rule acts.
std::int32_t CleanSilenceLimit(std::int32_t rateHz);

// RunFilters for an instance built with the clean arithmetic.
std::int32_t RunFiltersClean(EQ_State& state);
