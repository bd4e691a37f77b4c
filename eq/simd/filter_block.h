// What every fast filter path is handed: one block whose frame count is
// already known and whose OutLength is already set. Each path filters it in
// the arithmetic the instance's coefficients were built for, reads and writes
// the histories (and residues) of EQ_State, and gives exactly the samples and
// the state words of the plain loops.
#pragma once

#include <cstdint>

#include "engine_state.h"

struct FilterBlock {
  const std::int16_t* In;
  std::int16_t* Out;      // may equal In
  std::int32_t Channels;  // 1..8
  std::int32_t Frames;    // whole frames; a trailing partial frame is not touched
};

// Portable C++, for every target.
void FilterBlockPortable(EQ_State& state, const FilterBlock& block);
// Built only where the instruction set exists; run only where the CPU has it.
void FilterBlockSse41(EQ_State& state, const FilterBlock& block);
void FilterBlockAvx2(EQ_State& state, const FilterBlock& block);
void FilterBlockAvx512(EQ_State& state, const FilterBlock& block);
void FilterBlockNeon(EQ_State& state, const FilterBlock& block);
