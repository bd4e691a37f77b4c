// The engine instance: filter state first, then the host's record address,
// the settings copy and the staleness flag, then the clean arithmetic's
// choice, band classes and residues, an optional coefficient set of the
// instance's own, and the silence rule's counts. Clearing it zeroes every
// byte.
#pragma once

#include <cstdint>
#include <type_traits>

#include "equalizer.h"

// One band section; in the constant tables the fourth word is unused (0).
struct EQ_BandSection {
  std::int32_t Alpha;      // Q27 weight of x[n] - x[n-2]
  std::int32_t Beta;       // Q27 weight of y[n-2], subtracted
  std::int32_t Gamma;      // Q27 weight of y[n-1], added
  std::int32_t GainDelta;  // Q27 linear band gain minus 1.0; 0 skips the band
};

struct EQ_InputHistory {
  std::int32_t X1;  // input one frame back
  std::int32_t X2;  // input two frames back
};

struct EQ_OutputHistory {
  std::int32_t Y1;  // section output one frame back
  std::int32_t Y2;  // section output two frames back
};

// How the band sections and the output stage form their results. Device is
// the original devices' truncating arithmetic, exact to the bit, and stays
// the default; clean carries each section's truncation error over to the
// next sample and rounds the weights and the output, which removes the low
// bands' DC offset and their stuck output in silence.
enum EQ_Arithmetic : std::int32_t {
  EQ_ARITHMETIC_DEVICE = 0,
  EQ_ARITHMETIC_CLEAN = 1,
};

// How the clean arithmetic feeds a section's residue back, by where its
// poles lie; decided from the Gamma word when the coefficients are built.
enum EQ_SectionClass : std::int32_t {
  EQ_SECTION_NEAR_ONE = 0,           // class N, Gamma >= 1.5: second-order error feedback
  EQ_SECTION_POSITIVE_GAMMA = 1,     // class P, 0 < Gamma < 1.5: first-order error feedback
  EQ_SECTION_NONPOSITIVE_GAMMA = 2,  // class M, Gamma <= 0: fed back with the pole's sign
};

// The clean arithmetic's residues of one section on one channel slot: the
// fraction bits of the section's sum that its output dropped, one and two
// frames back. Kept, frozen and cleared exactly as the section's history.
struct EQ_Residues {
  std::int32_t E1;
  std::int32_t E2;
};

struct EQ_State {
  std::int32_t PreampGain;  // Q27
  EQ_BandSection Bands[EQ_BAND_COUNT];
  EQ_InputHistory InHistory[EQ_MAX_CHANNELS];
  EQ_OutputHistory OutHistory[EQ_MAX_CHANNELS][EQ_BAND_COUNT];  // by channel slot, then band
  EQ_StreamParams* Stream;
  EQ_Settings Settings;
  std::int32_t FiltersReady;  // 1 once PreampGain and Bands match Settings
  // The fields above are the device's record, in its order; the clean
  // arithmetic's fields follow them. Zero bytes select the device arithmetic.
  EQ_Arithmetic Arithmetic;        // the arithmetic that the next build of the coefficients takes
  EQ_Arithmetic FilterArithmetic;  // the one PreampGain and Bands were built for
  EQ_SectionClass BandClasses[EQ_BAND_COUNT];
  EQ_Residues Residues[EQ_MAX_CHANNELS][EQ_BAND_COUNT];  // by channel slot, then band
  // Ten sections that replace the stored set numbered by RateIndex, for a
  // sampling rate that has no stored set (derived by the rule, outside the
  // sample path); null, as after every clear, takes the stored set.
  const EQ_BandSection* CoefficientSet;
  // The sampling rate CoefficientSet was derived for, in whole hertz; the
  // silence rule's length follows from it. 0 (unknown) takes the rate of
  // the stored set numbered by RateIndex.
  std::int32_t CoefficientSetRateHz;
  // The clean arithmetic's silence rule: Z, the run of zero input samples
  // at which a channel's sections are cleared, taken with the set at each
  // build; and each channel slot's count of its latest zero input samples,
  // up to Z, kept like the input history (in either arithmetic).
  std::int32_t SilenceLimit;
  std::int32_t ZeroRuns[EQ_MAX_CHANNELS];
};

// Clearing is a byte fill, so the record must stay plain data.
static_assert(std::is_trivially_copyable_v<EQ_State> && std::is_standard_layout_v<EQ_State>);

// The process-wide instance that the exported calls work on.
extern EQ_State EngineInstance;

// The arithmetic that EngineInstance takes after every clear, so that a
// selection takes effect at the next EQ_Init; until one is made, the module's
// build flavour (the EQ_MODULE_ARITHMETIC build option). Not exported: for
// programs that link the engine itself (eqhost, tests), before EQ_Init.
void SelectEngineArithmetic(EQ_Arithmetic arithmetic);
EQ_Arithmetic SelectedEngineArithmetic();
