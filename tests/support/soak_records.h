// The records that the soak's settings program writes: random, mostly
// switched on with levels in range, now and then switched off or with
// levels far out of range, so that every path of the engine's copy is taken.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "equalizer.h"

namespace test_support {

EQ_Settings RandomSettings(std::mt19937& random);

// The writer's log as it comes in: `bytes` follow `partial`; every whole
// record is appended to `written`, and `partial` keeps the start of one whose
// rest has not come yet.
void AppendLoggedRecords(std::string& partial, const char* bytes, std::size_t count,
                         std::vector<EQ_Settings>& written);

}  // namespace test_support
