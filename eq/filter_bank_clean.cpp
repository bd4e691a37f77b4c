// Each section keeps its sum in 64 bits and carries the fraction bits that
// its whole-unit output drops into the next sample (error feedback), so the
// truncation's bias is not amplified by poles near z = 1; the band weights
// and the output stage round instead of truncating.
#include "filter_bank_clean.h"

#include "fixed_q27.h"

namespace {

// Gamma of 1.5 in Q27: from there up, the poles sit near z = 1.
constexpr std::int32_t kNearOneGamma = 3 << 26;
// Half a unit of the section output, in its 27 fraction bits.
constexpr std::int64_t kHalfUnit = std::int64_t{1} << 26;

}  // namespace

EQ_SectionClass CleanSectionClass(std::int32_t gamma) {
  if (gamma >= kNearOneGamma) return EQ_SECTION_NEAR_ONE;
  if (gamma > 0) return EQ_SECTION_POSITIVE_GAMMA;
  return EQ_SECTION_NONPOSITIVE_GAMMA;
}

std::int32_t RunFiltersClean(EQ_State& state) {
  using q27::FloorShift;
  using q27::FractionBits27;
  using q27::LowWord;
  using q27::RoundingShift;
  using q27::WideProduct;
  using q27::WrapAdd;
  using q27::WrapSubtract;

  EQ_StreamParams& stream = *state.Stream;
  const std::int16_t* in = stream.InBuffer;
  std::int16_t* out = stream.OutBuffer;
  const std::int32_t channels = stream.Channels;
  const std::int32_t frames = stream.InLength / (2 * channels);
  // The whole length is reported, a trailing partial frame included.
  stream.OutLength = stream.InLength;

  // A band at 0 dB is skipped whole, its history and residues frozen.
  int activeBands[EQ_BAND_COUNT];
  int activeCount = 0;
  for (int band = 0; band < EQ_BAND_COUNT; ++band) {
    if (state.Bands[band].GainDelta != 0) activeBands[activeCount++] = band;
  }

  // Buffer order, each sample read before its output is stored: in place is safe.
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
        const int band = activeBands[i];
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
        sum = WrapAdd(sum, LowWord(RoundingShift(WideProduct(section.GainDelta, output), 27)));
      }
      // One rounding for the preamp and the halving together.
      const std::int64_t scaled = RoundingShift(WideProduct(WrapAdd(x, sum), state.PreampGain), 28);
      out[position] = q27::SaturateToInt16(scaled);
    }
  }
  return EQ_OK;
}
