// The numbers behind the bounded kind of the fast device paths
// (eq/simd/bounded_sections.h): for every stored section it admits, the
// bound M S + F on the outputs, computed again here from the words, keeps
// within what the comment there claims; the sections at and near fs/2 and
// words of no stored set are not admitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bounded_sections.h"
#include "filter_tables.h"

namespace {

namespace bs = bounded_sections;

struct OutputBound {
  long double M;  // max_n |h[n+1]| + b |h[n]|: the gain from the histories
  long double F;  // the bound from 16-bit input and the truncations
};

// h is the impulse response of 1 / (1 - c z^-1 + b z^-2), taken until it
// has decayed below 2^-130 of its peak; every admitted section gets there
// within 40,000 samples, so what is left of the sums is far below a unit.
OutputBound BoundOf(const EQ_BandSection& section) {
  const long double scale = 134217728.0L;
  const long double a = section.Alpha / scale, b = section.Beta / scale, c = section.Gamma / scale;
  std::vector<long double> h = {1.0L, c};
  long double peak = std::max(1.0L, std::fabs(c));
  while (h.size() < 400000) {
    const std::size_t n = h.size();
    h.push_back(c * h[n - 1] - b * h[n - 2]);
    peak = std::max(peak, std::fabs(h.back()));
    if (n > 1000 && std::fabs(h[n]) + std::fabs(h[n - 1]) < std::ldexp(peak, -130)) break;
  }
  long double sum = 0, differences = 0, fromHistories = 0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    sum += std::fabs(h[n]);
    differences += std::fabs(h[n] - (n >= 2 ? h[n - 2] : 0.0L));
    if (n + 1 < h.size()) {
      fromHistories = std::max(fromHistories, std::fabs(h[n + 1]) + b * std::fabs(h[n]));
    }
  }
  return {fromHistories, 32768.0L * a * (differences + 2 * peak) + 2 * sum};
}

TEST(BoundedSections, EveryAdmittedStoredSectionKeepsItsOutputsInRange) {
  long double largestM = 0, largestF = 0;
  int admitted = 0;
  for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      const EQ_BandSection& section = BandCoefficientSets[set][band];
      if (!bs::Admitted(section, band, set)) continue;
      SCOPED_TRACE(testing::Message() << "set " << set << ", band " << band);
      ++admitted;
      const OutputBound bound = BoundOf(section);
      largestM = std::max(largestM, bound.M);
      largestF = std::max(largestF, bound.F);
      EXPECT_LT(section.Alpha, bs::kAlphaLimit);
      // The range the bounded kind needs, 2^26, with a factor three to spare.
      EXPECT_LT(bound.M * bs::kBoundedHistoryLimit + bound.F, std::ldexp(1.0L, 26) / 3)
          << "M " << static_cast<double>(bound.M) << ", F " << static_cast<double>(bound.F);
      // From cleared histories the outputs stay within the block-start check.
      EXPECT_LT(bound.F, bs::kBoundedHistoryLimit);
    }
  }
  EXPECT_EQ(admitted, EQ_RATE_INDEX_COUNT * EQ_BAND_COUNT - 4);
  // The figures the comment gives.
  EXPECT_LE(largestM, 161.0L);
  EXPECT_LE(largestF, 117700.0L);
  EXPECT_GT(largestF, 117000.0L);
}

TEST(BoundedSections, TheBandsAtAndNearHalfTheRateAndUnknownWordsAreNotAdmitted) {
  // Centre fs/2 (sets 4 and 5) and 0.4989 fs (sets 2 and 3).
  for (const int set : {2, 3, 4, 5}) {
    EXPECT_FALSE(bs::Admitted(BandCoefficientSets[set][9], 9, set)) << "set " << set;
  }
  const EQ_BandSection& lowest = BandCoefficientSets[0][0];
  EXPECT_TRUE(bs::Admitted(lowest, 0, 0));
  // Found in another set than the one named first, but only at its own band.
  EXPECT_TRUE(bs::Admitted(BandCoefficientSets[4][3], 3, 1));
  EXPECT_FALSE(bs::Admitted(lowest, 1, 0));
  // One unit off in any word: no stored set has it.
  for (int word = 0; word < 3; ++word) {
    EQ_BandSection changed = lowest;
    (word == 0 ? changed.Alpha : word == 1 ? changed.Beta : changed.Gamma) += 1;
    EXPECT_FALSE(bs::Admitted(changed, 0, 0)) << "word " << word;
  }
}

}  // namespace
