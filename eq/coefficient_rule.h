// The rule that the stored coefficient sets follow, for streams whose
// sampling rate has no set of its own, and the stored sets' rates and band
// centres. Floating point, run once per stream outside the sample path; it is
// no part of the module, which only has the stored words.
#pragma once

#include <cstdint>

#include "engine_state.h"
#include "stored_sets.h"

namespace coefficient_rule {

// The words of one section centred at `centreHz` at `rateHz`: the band-pass
// with gain 1 at the centre and 1/sqrt(2) half an octave below it, computed
// in double precision, each result rounded to single precision, then to six
// decimals, then scaled by 2^27. GainDelta is 0.
EQ_BandSection SectionForCentre(double centreHz, double rateHz);

// Highest centre a derived set puts a band at, as a fraction of the rate:
// nearer to half the rate a band-pass narrows to nothing.
inline constexpr double kHighestCentreRatio = 0.45;

// The centres a stream at `rateHz` gets: those of the nearest stored set,
// each at most kHighestCentreRatio of the rate, so that a 96000 Hz stream has
// its bands at 60 ... 16000 Hz, as at 48000 Hz.
void CentresForRate(double rateHz, double (&centresHz)[EQ_BAND_COUNT]);

// The ten sections of CentresForRate(rateHz). Only for a rate with no stored
// set: at a stored rate the stored words bind (some lie above the cap).
void DeriveSetForRate(double rateHz, EQ_BandSection (&set)[EQ_BAND_COUNT]);

// The set a stream at `rateHz` filters with, as EQ_State::CoefficientSet
// holds it: null when the rate has a stored set, whose index goes to
// `*rateIndex`; else `derived`, filled by DeriveSetForRate, with the nearest
// stored set's index in `*rateIndex`.
const EQ_BandSection* SetForRate(double rateHz, EQ_BandSection (&derived)[EQ_BAND_COUNT],
                                 std::int32_t* rateIndex);

// SetForRate into `state`, with the rate in whole hertz that the clean
// arithmetic's silence rule takes its length from (CoefficientSetRateHz).
void UseSetForRate(EQ_State& state, double rateHz, EQ_BandSection (&derived)[EQ_BAND_COUNT],
                   std::int32_t* rateIndex);

}  // namespace coefficient_rule
