// The records that the soak's settings program writes: random, mostly
// switched on with levels in range, now and then switched off or with
// levels far out of range, so that every path of the engine's copy is taken.
#pragma once

#include <random>

#include "equalizer.h"

namespace test_support {

EQ_Settings RandomSettings(std::mt19937& random);

}  // namespace test_support
