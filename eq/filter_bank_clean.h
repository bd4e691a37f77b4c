// The filter bank's clean arithmetic, beside the device arithmetic of
// filter_bank.cpp: the same coefficients, the same four multiplies per band
// and the same response, without the truncation's DC offset and its stuck
// output in silence.
#pragma once

#include <cstdint>

#include "engine_state.h"

// The band's class, from its Gamma word.
EQ_SectionClass CleanSectionClass(std::int32_t gamma);

// RunFilters for an instance built with the clean arithmetic.
std::int32_t RunFiltersClean(EQ_State& state);
