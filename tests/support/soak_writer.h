// The soak's settings program, in a process of its own: it logs each
// random record to this process, then stores it as the settings value and
// raises the change signal, as fast as it can, until it is stopped. A record
// is logged before it is stored, so any value the engine can read is in the
// log by the time the block that read it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "equalizer.h"

namespace test_support {

class SoakWriter {
 public:
  // Starts it, with the records of the random sequence `seed`.
  explicit SoakWriter(std::uint32_t seed);
  ~SoakWriter();
  SoakWriter(const SoakWriter&) = delete;
  SoakWriter& operator=(const SoakWriter&) = delete;

  // Appends to `written` what it has logged since the last call, without waiting.
  void Take(std::vector<EQ_Settings>& written);

  // Stops it and appends the rest of its log. True when it ended on being
  // stopped, with every write and raise done.
  bool Stop(std::vector<EQ_Settings>& written);

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  std::string partial_;  // the start of a record whose rest has not come yet
};

}  // namespace test_support
