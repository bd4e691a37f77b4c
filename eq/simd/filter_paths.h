// The ways the filter bank can run a block, and the one place that picks
// one. Every path gives the same samples and the same state words; they
// differ only in speed. Internal: for RunFilters, the tests and the
// benchmarks, never exported.
#pragma once

#include <cstdint>

#include "engine_state.h"

enum class FilterPath {
  kReference,  // the plain loops of filter_bank.cpp and filter_bank_clean.cpp
  kPortable,   // blocked scalar C++, on every target
  kSse41,      // x86 with SSE4.1
  kAvx2,       // x86 with AVX2
  kNeon,       // ARMv7 with NEON
  kAvx512,     // x86 with AVX-512 F, BW, DQ and VL, on a system that saves their registers
};
inline constexpr int kFilterPathCount = 6;

// Built into this library, and the CPU it runs on has the instructions.
bool FilterPathAvailable(FilterPath path);

// Process-wide, for tests and benchmarks. A path that is not available is
// refused (false) and the selection stays as it was.
bool SelectFilterPath(FilterPath path);

// Until a selection is made, the fastest available path, found on the first
// call (no start-up code: the Windows module has none).
FilterPath SelectedFilterPath();

// The path the engine takes when nothing was selected.
FilterPath FastestFilterPath();

// "reference", "portable", "sse4.1", "avx2", "neon", "avx512".
const char* FilterPathName(FilterPath path);

// RunFilters on the given path, which must be available.
std::int32_t RunFiltersOnPath(EQ_State& state, FilterPath path);
