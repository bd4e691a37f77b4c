// Which device sections may take the lane engine's bounded form
// (Kind::kBoundedDevice in lane_filter.h), and why it gives their bits.
//
// The form. A lane holds 32 y instead of y, and 32 Alpha instead of Alpha.
// The 64-bit product of two 32-bit words u * (32 w) is 32 (u w) modulo 2^64,
// so its high 32 bits are bits 27..58 of u w: q(u, w), the plain loop's
// truncated product, with no shift. The three products' high halves are
// subtracted and added as 32-bit words (wrapping, as in the plain loop) with
// the low halves cleared, which leaves y * 2^32; an arithmetic shift by 27
// gives 32 y for the next sample's products and the weight's. So the form is
// exact as long as 32 Alpha and every 32 y are 32-bit words: Alpha and each
// output y of the block, Y1 and Y2 at its start included, in -2^26 .. 2^26-1.
//
// Alpha: every stored Alpha is below 2^25.6; checked with the words.
//
// The outputs. Let a, b, c be Alpha, Beta, Gamma over 2^27, x the section's
// input (16-bit samples, X2 and X1 at the block's start included), and h the
// impulse response of 1 / (1 - c z^-1 + b z^-2). While the outputs so far lie
// in the range, none of the three truncated products of a step leaves 32
// bits (|d a| < 2^16 2^26, |y b| < 2^26 2^27, |y c| < 2^26 2^28, over 2^27)
// nor does their sum, so as integers
//   y[n] = a d[n] - b y[n-2] + c y[n-1] + e[n],  d[n] = x[n] - x[n-2],
// where e[n], the fractions the three truncations drop (-f1 + f2 - f3), lies
// in (-2, 1). This recursion is linear, so with S = max(|Y1|, |Y2|):
//   y[n] = Y1 h[n+1] - b Y2 h[n] + sum_k h[k] (a d[n-k] + e[n-k]),
// and the input part is a sum_j x[n-j] g[j] with g[j] = h[j] - h[j-2] for
// j <= n and -h[n-1], -h[n] for j = n+1, n+2. Hence, for every n,
//   |y[n]| <= M S + F,  M = max_n (|h[n+1]| + b |h[n]|),
//   F = 2^15 a (sum_j |h[j] - h[j-2]| + 2 max |h|) + 2 sum |h|,
// and by induction from n = 0 every output stays in the range whenever
// M S + F < 2^26.
//
// The numbers. For every stored section but those named next, M <= 161 and
// F <= 117,700 (both from band 0 of the 48000 Hz set); the block-start check
// S <= kBoundedHistoryLimit = 2^17 gives |y| <= 161 * 2^17 + 117,700 < 2^24.4,
// a third of the range. And F < 2^17: from cleared histories the outputs
// never leave what the check admits, so every block of a stream from
// EQ_Init on takes the form. The test BoundedSections recomputes M and F
// from the words of every section this admits and checks both claims.
//
// Not admitted: band 9 of the 16000 and 8000 Hz sets, centre fs/2, where
// 1 + c + b = 0 exactly (a pole at z = -1, on the unit circle, so h does not
// decay and the outputs have no bound), and band 9 of the 22050 and 11025 Hz
// sets, within 4429 / 2^27 of it: any section with 1 + c + b below 2^-7.
// Nor any words that no stored set has (a derived set, or words set in the
// instance by hand): for those no bound was computed. All of them, and any
// block whose histories fail the check, take the full device form.
#pragma once

#include <cstdint>

#include "engine_state.h"
#include "filter_tables.h"

namespace {
namespace bounded_sections {

// The check at a block's start: |Y1|, |Y2| of every admitted section.
inline constexpr std::int32_t kBoundedHistoryLimit = 1 << 17;
// X1 and X2 are 16-bit samples after any filtered block; words set by hand
// need not be.
inline constexpr std::int32_t kInputLimit = 1 << 15;
// Alpha below this keeps 32 Alpha a 32-bit word.
inline constexpr std::int32_t kAlphaLimit = 1 << 26;
// 1 + Gamma + Beta in Q27 below this: a pole at or near z = -1.
inline constexpr std::int64_t kNearHalfRate = std::int64_t{1} << 20;
inline constexpr std::int64_t kOne = std::int64_t{1} << 27;

inline bool SameWords(const EQ_BandSection& a, const EQ_BandSection& b) {
  return a.Alpha == b.Alpha && a.Beta == b.Beta && a.Gamma == b.Gamma;
}

// Whether the bound above covers `section`, band `band` of the instance: its
// three words those of the same band of a stored set (the set numbered
// `likelySet` first, the one it was most likely built from), away from
// z = -1.
inline bool Admitted(const EQ_BandSection& section, int band, std::int32_t likelySet) {
  if (section.Alpha <= -kAlphaLimit || section.Alpha >= kAlphaLimit) return false;
  if (kOne + section.Gamma + section.Beta < kNearHalfRate) return false;
  if (likelySet >= 0 && likelySet < EQ_RATE_INDEX_COUNT &&
      SameWords(section, BandCoefficientSets[likelySet][band])) {
    return true;
  }
  for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    if (SameWords(section, BandCoefficientSets[set][band])) return true;
  }
  return false;
}

// Whether a history word passes the block-start check.
inline bool HistoryAdmitted(std::int32_t y) {
  return y >= -kBoundedHistoryLimit && y <= kBoundedHistoryLimit;
}

inline bool InputAdmitted(std::int32_t x) {
  return x >= -kInputLimit && x < kInputLimit;
}

}  // namespace bounded_sections
}  // namespace
