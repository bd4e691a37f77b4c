// Follows the engine block by block through a soak: every block it returns
// must be what the filter bank's reference makes of it under one of the
// records the writer wrote, taken up in the order written. It keeps every
// way the engine can have come to a block (the record in use, the earliest
// that fits, and the histories that left): two records can give the same
// samples for a short or quiet block while their active bands differ, so
// more than one way may stay open until a later block tells them apart.
#pragma once

#include <cstdint>
#include <vector>

#include "equalizer.h"
#include "reference_filter_bank.h"

namespace test_support {

class SoakChecker {
 public:
  // The engine starts on the first record written, from cleared histories,
  // and every block is given `rateIndex`.
  explicit SoakChecker(std::int32_t rateIndex);

  // Takes one block: the status, the input, and the output as the engine
  // left it, which held only `untouched` samples before. False when no
  // record of `written` from the one in use on explains it.
  bool Explain(const std::vector<EQ_Settings>& written, std::int32_t status,
               const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& output,
               std::int32_t channels, std::int16_t untouched);

  // The same for an instance that gives no status and, switched off, passes
  // its input through unchanged (a plugin's run).
  bool ExplainPassingThrough(const std::vector<EQ_Settings>& written,
                             const std::vector<std::int16_t>& input,
                             const std::vector<std::int16_t>& output, std::int32_t channels);

  // The earliest record the engine can be filtering with.
  std::size_t Earliest() const;
  // Blocks at which the engine was seen to take up a newer record.
  std::uint64_t Changes() const { return changes_; }

 private:
  struct Way {
    std::size_t index;
    ReferenceFilterBank model;
  };
  // Takes one block that a switched-off record, a switched-on one, or
  // either can explain.
  bool Follow(const std::vector<EQ_Settings>& written, const std::vector<std::int16_t>& input,
              const std::vector<std::int16_t>& output, std::int32_t channels, bool switchedOffFits,
              bool filteredFits);

  std::vector<Way> ways_;
  std::int32_t rateIndex_;
  std::uint64_t changes_ = 0;
};

}  // namespace test_support
