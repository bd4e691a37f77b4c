#include "soak_records.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace test_support {

EQ_Settings RandomSettings(std::mt19937& random) {
  std::uniform_int_distribution<std::int32_t> level(-16, 16);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<int> eighth(0, 7);
  EQ_Settings settings{};
  settings.Enabled = eighth(random) == 0 ? 0 : (eighth(random) == 0 ? any(random) | 1 : 1);
  settings.PreampDb = eighth(random) == 0 ? any(random) : level(random);
  for (std::int32_t& band : settings.BandDb)
    band = eighth(random) == 0 ? any(random) : level(random);
  settings.Reserved = any(random);
  settings.ClampBands = eighth(random) == 0 ? 0 : any(random);
  return settings;
}

void AppendLoggedRecords(std::string& partial, const char* bytes, std::size_t count,
                         std::vector<EQ_Settings>& written) {
  partial.append(bytes, count);
  std::size_t used = 0;
  for (; partial.size() - used >= sizeof(EQ_Settings); used += sizeof(EQ_Settings)) {
    EQ_Settings settings;
    std::memcpy(&settings, partial.data() + used, sizeof settings);
    written.push_back(settings);
  }
  partial.erase(0, used);
}

}  // namespace test_support
