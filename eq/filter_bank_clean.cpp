// Each section keeps its sum in 64 bits and carries the fraction bits that
// its whole-unit output drops into the next sample (error feedback), so the
// truncation's bias is not amplified by poles near z = 1; the band weights
// and the output stage round instead of truncating. A channel silent for a
// quarter of a second has its sections cleared, which ends any cycle of the
// quantizer there (the silence rule).
#include "filter_bank_clean.h"

#include "fixed_q27.h"
#include "plain_filter_loop.h"

namespace {

// Gamma of 1.5 in Q27: from there up, the poles sit near z = 1.
constexpr std::int32_t kNearOneGamma = 3 << 26;
// Half a unit of the section output, in its 27 fraction bits.
constexpr std::int64_t kHalfUnit = std::int64_t{1} << 26;

// The fewest zero samples the silence rule waits for: the input history
// holds the last two samples, which are then 0 already.
constexpr std::int32_t kShortestSilence = 3;

// Every word of the slot's sections, active or not, and its input history:
// from there, zero input gives zero sums, zero residues (class M adds the half
// unit and takes it off again) and zero output.
void ClearChannel(EQ_State& state, std::int32_t slot) {
  state.InHistory[slot] = {};
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    state.OutHistory[slot][band] = {};
    state.Residues[slot][band] = {};
  }
}

}  // namespace

EQ_SectionClass CleanSectionClass(std::int32_t gamma) {
  if (gamma >= kNearOneGamma) return EQ_SECTION_NEAR_ONE;
  if (gamma > 0) return EQ_SECTION_POSITIVE_GAMMA;
  return EQ_SECTION_NONPOSITIVE_GAMMA;
}

std::int32_t CleanSilenceLimit(std::int32_t rateHz) {
  const std::int32_t quarter = rateHz / 4;
  return quarter < kShortestSilence ? kShortestSilence : quarter;
}

std::int32_t RunFiltersClean(EQ_State& state) {
  using q27::FloorShift;
  using q27::FractionBits27;
  using q27::LowWord;
  using q27::RoundingShift;
  using q27::WideProduct;

  // The silence rule as it is defined: every zero sample that brings the
  // slot's count to Z, or finds it there, clears the slot before it is
  // filtered. Once cleared, a slot stays so while its input stays 0, so the
  // fast paths clear only where a run reaches Z and where a block starts.
  const auto silent = [&state](std::int32_t slot) { ClearChannel(state, slot); };
  const auto bandOutput = [&state](std::int32_t slot, int band, std::int32_t difference) {
    const EQ_BandSection& section = state.Bands[band];
    EQ_OutputHistory& history = state.OutHistory[slot][band];
    EQ_Residues& residues = state.Residues[slot][band];
    std::int64_t accumulator = WideProduct(difference, section.Alpha) -
                               WideProduct(history.Y2, section.Beta) +
                               WideProduct(history.Y1, section.Gamma);
    std::int64_t y = 0;
    switch (state.BandClasses[band]) {
      case EQ_SECTION_NEAR_ONE:
        // The error shaped by (1 - z^-1)^2, a zero pair at DC against the pole pair there.
        accumulator += 2 * std::int64_t{residues.E1} - residues.E2;
        y = FloorShift(accumulator, 27);
        residues.E2 = residues.E1;
        residues.E1 = FractionBits27(accumulator);
        break;
      case EQ_SECTION_POSITIVE_GAMMA:
        accumulator += residues.E1;
        y = FloorShift(accumulator, 27);
        residues.E1 = FractionBits27(accumulator);
        break;
      default:
        // Rounded; at fs/2 the poles are near z = -1, so the residue
        // goes back with Gamma's sign, and not at all where Gamma is 0.
        if (section.Gamma < 0) accumulator -= residues.E1;
        accumulator += kHalfUnit;
        y = FloorShift(accumulator, 27);
        residues.E1 = static_cast<std::int32_t>(FractionBits27(accumulator) - kHalfUnit);
        break;
    }
    const std::int32_t output = LowWord(y);
    history.Y2 = history.Y1;
    history.Y1 = output;
    return LowWord(RoundingShift(WideProduct(section.GainDelta, output), 27));
  };
  // One rounding for the preamp and the halving together.
  const auto outputStage = [&state](std::int32_t mixed) {
    return q27::SaturateToInt16(RoundingShift(WideProduct(mixed, state.PreampGain), 28));
  };
  return RunPlainFilterLoop(state, silent, bandOutput, outputStage);
}
