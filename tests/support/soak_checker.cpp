#include "soak_checker.h"

#include <algorithm>

namespace test_support {

using Samples = std::vector<std::int16_t>;

SoakChecker::SoakChecker(std::int32_t rateIndex) : rateIndex_(rateIndex) {
  ways_.push_back({0, {}});
}

std::size_t SoakChecker::Earliest() const {
  std::size_t earliest = ways_[0].index;
  for (const Way& way : ways_) earliest = std::min(earliest, way.index);
  return earliest;
}

bool SoakChecker::Explain(const std::vector<EQ_Settings>& written, std::int32_t status,
                          const Samples& input, const Samples& output, std::int32_t channels,
                          std::int16_t untouched) {
  if (status != EQ_OK && status != EQ_DISABLED) return false;
  const bool outputUntouched = std::all_of(output.begin(), output.end(),
                                           [untouched](std::int16_t s) { return s == untouched; });
  return Follow(written, input, output, channels, status == EQ_DISABLED && outputUntouched,
                status == EQ_OK);
}

bool SoakChecker::ExplainPassingThrough(const std::vector<EQ_Settings>& written,
                                        const Samples& input, const Samples& output,
                                        std::int32_t channels) {
  return Follow(written, input, output, channels, output == input, true);
}

bool SoakChecker::Follow(const std::vector<EQ_Settings>& written, const Samples& input,
                         const Samples& output, std::int32_t channels, bool switchedOffFits,
                         bool filteredFits) {
  std::vector<Way> next;
  // Ways that leave the same histories go on alike: the earliest record of them stands for all.
  const auto keep = [&next](std::size_t index, const ReferenceFilterBank& model) {
    for (Way& way : next) {
      if (way.model.SameHistories(model)) {
        way.index = std::min(way.index, index);
        return;
      }
    }
    next.push_back({index, model});
  };
  for (const Way& way : ways_) {
    for (std::size_t index = way.index; index < written.size(); ++index) {
      const EQ_Settings& settings = written[index];
      if (settings.Enabled == 0) {
        if (switchedOffFits) keep(index, way.model);
        continue;
      }
      if (!filteredFits) continue;
      ReferenceFilterBank trial = way.model;
      trial.Prepare(settings, rateIndex_);
      // Most records are told apart by the first frame alone.
      if (!input.empty()) {
        ReferenceFilterBank firstFrame = trial;
        const auto frame = static_cast<std::ptrdiff_t>(channels);
        if (firstFrame.Run(Samples(input.begin(), input.begin() + frame), channels) !=
            Samples(output.begin(), output.begin() + frame)) {
          continue;
        }
      }
      if (trial.Run(input, channels) == output) keep(index, trial);
    }
  }
  if (next.empty()) return false;
  const std::size_t before = Earliest();
  ways_ = std::move(next);
  if (Earliest() > before) ++changes_;
  return true;
}

}  // namespace test_support
