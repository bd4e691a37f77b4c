// The entry of the Windows test programs: they refuse to run outside the
// throwaway Wine prefix before any test can touch the registry.
#include <gtest/gtest.h>

#include "throwaway_prefix.h"

int main(int argc, char** argv) {
  if (!test_support::InThrowawayPrefixOrSaySo(argc > 0 ? argv[0] : "test program")) {
    return static_cast<int>(test_support::kRefusedOutsideThrowawayPrefix);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
