// The band switches during a tone after which the clean arithmetic's output
// must fall to exact silence, for every host that plays them.
#pragma once

#include <vector>

namespace test_support {

// Band 4 (1000 Hz at 48000 and 96000 Hz) set to `Db` from block `Block` on.
struct Switch {
  int Block;
  int Db;
};
struct SwitchingCase {
  const char* What;
  int StartDb;
  std::vector<Switch> Switches;
};
inline const SwitchingCase kSwitchingCases[] = {
    {"band 4 at +12 dB set to 0 at block 94 and back at block 188", 12, {{94, 0}, {188, 12}}},
    {"band 4 first turned on to +12 dB at block 94", 0, {{94, 12}}},
};

}  // namespace test_support
