#include "reference_filter_bank.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace test_support {
namespace {

constexpr double kQ27One = 134217728.0;

// The sets are fixed by centre-to-rate ratios; at these rates the centres are round.
struct CoefficientSetRule {
  double rate;
  double centres[EQ_BAND_COUNT];
};
constexpr CoefficientSetRule kSetRules[EQ_RATE_INDEX_COUNT] = {
    {48000, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {44100, {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000}},
    {22050, {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000}},
    {11025, {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500}},
    {16000, {62, 62, 62, 124, 250, 500, 1000, 2000, 4000, 8000}},
    {8000, {62, 62, 62, 62, 124, 250, 500, 1000, 2000, 4000}},
};

// Rounds to six decimals the value that single precision holds, then scales by 2^27.
std::int32_t StoredWord(double exact) {
  const double single = static_cast<float>(exact);
  const double sixDecimals = std::round(single * 1e6) / 1e6;
  return static_cast<std::int32_t>(std::llround(sixDecimals * kQ27One));
}

std::int32_t LimitLevel(std::int32_t db) {
  return db < -16 ? -16 : (db > 16 ? 16 : db);
}

// 32-bit wrapping and the Q27 product done by hand in 64 bits.
std::int32_t Wrap(std::int64_t value) {
  std::int64_t low = value & 0xFFFFFFFF;
  if (low >= 0x80000000LL) low -= 0x100000000LL;
  return static_cast<std::int32_t>(low);
}
std::int32_t Q(std::int64_t a, std::int64_t b) {
  return Wrap((a * b) >> 27);
}

}  // namespace

std::int32_t GainQ27ByRule(std::int32_t db) {
  const double gain = std::round(std::pow(10.0, db / 20.0) * 1e9) / 1e9;
  return static_cast<std::int32_t>(std::llround(gain * kQ27One));
}

SectionWords SectionByRule(int set, int band) {
  const CoefficientSetRule& rule = kSetRules[set];
  const double w0 = 2 * std::numbers::pi * rule.centres[band] / rule.rate;
  const double w1 = w0 / std::numbers::sqrt2;
  const double s = std::sin(w1);
  const double d = std::cos(w1) - std::cos(w0);
  const double beta = (s - d) / (s + d);
  const double alpha = (1 - beta) / 2;
  const double gamma = (1 + beta) * std::cos(w0);
  return {StoredWord(alpha), StoredWord(beta), StoredWord(gamma)};
}

namespace {

// The rules' results, worked out once: a soak prepares the model for every
// record it tries, and soft-float targets take long over the functions.
struct Rules {
  std::int32_t gains[33];
  SectionWords sections[EQ_RATE_INDEX_COUNT][EQ_BAND_COUNT];
};

const Rules& RulesWorkedOut() {
  static const Rules rules = [] {
    Rules worked{};
    for (std::int32_t db = -16; db <= 16; ++db) worked.gains[db + 16] = GainQ27ByRule(db);
    for (int set = 0; set < EQ_RATE_INDEX_COUNT; ++set) {
      for (int band = 0; band < EQ_BAND_COUNT; ++band) {
        worked.sections[set][band] = SectionByRule(set, band);
      }
    }
    return worked;
  }();
  return rules;
}

}  // namespace

void ReferenceFilterBank::Prepare(const EQ_Settings& settings, std::int32_t rateIndex) {
  const Rules& rules = RulesWorkedOut();
  preampGain_ = rules.gains[LimitLevel(settings.PreampDb) + 16];
  for (int b = 0; b < EQ_BAND_COUNT; ++b) {
    const SectionWords& words = rules.sections[rateIndex][b];
    bands_[b] = {words.Alpha, words.Beta, words.Gamma,
                 rules.gains[LimitLevel(settings.BandDb[b]) + 16] - 134217728};
  }
}

// Channel by channel rather than in buffer order; a band at 0 dB adds nothing
// and its history stays as it was.
std::vector<std::int16_t> ReferenceFilterBank::Run(const std::vector<std::int16_t>& input,
                                                   int channels) {
  std::vector<std::int16_t> output(input.size());
  const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
  for (int k = 0; k < channels; ++k) {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::size_t at = f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k);
      const std::int64_t x = input[at];
      const std::int32_t d = Wrap(x - x2_[k]);
      x2_[k] = x1_[k];
      x1_[k] = static_cast<std::int32_t>(x);
      std::int64_t sum = 0;
      for (int b = 0; b < EQ_BAND_COUNT; ++b) {
        const Band& c = bands_[b];
        if (c.GainDelta == 0) continue;
        const std::int32_t y =
            Wrap(std::int64_t{Q(d, c.Alpha)} - Q(y2_[k][b], c.Beta) + Q(y1_[k][b], c.Gamma));
        y2_[k][b] = y1_[k][b];
        y1_[k][b] = y;
        sum = Wrap(sum + Q(c.GainDelta, y));
      }
      const std::int64_t t = Q(Wrap(x + sum), preampGain_) >> 1;
      output[at] = static_cast<std::int16_t>(t > 32767 ? 32767 : (t < -32768 ? -32768 : t));
    }
  }
  return output;
}

bool ReferenceFilterBank::SameHistories(const ReferenceFilterBank& other) const {
  return std::memcmp(x1_, other.x1_, sizeof x1_) == 0 &&
         std::memcmp(x2_, other.x2_, sizeof x2_) == 0 &&
         std::memcmp(y1_, other.y1_, sizeof y1_) == 0 &&
         std::memcmp(y2_, other.y2_, sizeof y2_) == 0;
}

}  // namespace test_support
