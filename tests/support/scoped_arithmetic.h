// The arithmetic that the exported calls' next EQ_Init takes is process-wide;
// a test that selects one gives the previous selection back when it ends.
#pragma once

#include "engine_state.h"

namespace test_support {

class ScopedEngineArithmetic {
 public:
  explicit ScopedEngineArithmetic(EQ_Arithmetic arithmetic)
      : previous_(SelectedEngineArithmetic()) {
    SelectEngineArithmetic(arithmetic);
  }
  // Keeps the selection as it is, for a test that changes it as it goes.
  ScopedEngineArithmetic() : ScopedEngineArithmetic(SelectedEngineArithmetic()) {}
  ~ScopedEngineArithmetic() { SelectEngineArithmetic(previous_); }
  ScopedEngineArithmetic(const ScopedEngineArithmetic&) = delete;
  ScopedEngineArithmetic& operator=(const ScopedEngineArithmetic&) = delete;

 private:
  EQ_Arithmetic previous_;
};

}  // namespace test_support
