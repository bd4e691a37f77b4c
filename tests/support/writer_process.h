// The settings program's two steps, each run from a process of its own, as a
// real settings program runs beside the engine. A step that fails throws, so
// the test fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "equalizer.h"
#include "settings_fixtures.h"

namespace test_support {

// Stores exactly `bytes` as the settings value.
void StoreValueFromOtherProcess(const std::vector<std::uint8_t>& bytes);

inline void StoreSettingsFromOtherProcess(const EQ_Settings& settings) {
  StoreValueFromOtherProcess(BytesOf(settings));
}

// Raises the change signal `times` times; the process ends right after.
void RaiseSignalFromOtherProcess(int times = 1);

// A settings program that created the change signal before the engine, raised
// it `raises` times and keeps running, holding it, while this object lives.
class SignalHeldByOtherProcess {
 public:
  explicit SignalHeldByOtherProcess(int raises);
  ~SignalHeldByOtherProcess();
  SignalHeldByOtherProcess(const SignalHeldByOtherProcess&) = delete;
  SignalHeldByOtherProcess& operator=(const SignalHeldByOtherProcess&) = delete;

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

}  // namespace test_support
