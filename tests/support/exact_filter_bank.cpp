#include "exact_filter_bank.h"

#include <algorithm>

#include "filter_tables.h"

namespace test_support {
namespace {

constexpr double kQ27 = 134217728.0;

double Gain(std::int32_t db) {
  return GainTableQ27[std::clamp(db, kMinGainDb, kMaxGainDb) - kMinGainDb] / kQ27;
}

}  // namespace

ExactFilterBank::ExactFilterBank(const EQ_Settings& settings, std::int32_t rateIndex)
    : preamp_(Gain(settings.PreampDb)) {
  for (int b = 0; b < EQ_BAND_COUNT; ++b) {
    const EQ_BandSection& words = BandCoefficientSets[rateIndex][b];
    const double weight = Gain(settings.BandDb[b]) - 1.0;
    bands_[b] = {words.Alpha / kQ27, words.Beta / kQ27, words.Gamma / kQ27, weight, weight != 0.0};
  }
}

std::vector<double> ExactFilterBank::Run(const std::vector<std::int16_t>& input, int channels) {
  std::vector<double> output(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::size_t k = i % static_cast<std::size_t>(channels);
    const double x = input[i];
    const double difference = x - x2_[k];
    x2_[k] = x1_[k];
    x1_[k] = x;
    double sum = x;
    for (int b = 0; b < EQ_BAND_COUNT; ++b) {
      const Band& band = bands_[b];
      if (!band.Active) continue;  // as in the engine, a band at 0 dB keeps its state
      Section& s = sections_[k][b];
      const double y = band.Alpha * difference + band.Gamma * s.Y1 - band.Beta * s.Y2;
      s.Y2 = s.Y1;
      s.Y1 = y;
      sum += band.Weight * y;
    }
    output[i] = sum * preamp_ / 2;
  }
  return output;
}

}  // namespace test_support
