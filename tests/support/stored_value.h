// The stored settings value as a settings program reads it back, for tests
// that look at what a writer left in the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings_writer.h"

namespace test_support {

// The value's bytes, however long; empty when there is none.
inline std::vector<std::uint8_t> StoredValueBytes() {
  std::vector<std::uint8_t> bytes(4096);
  std::size_t length = 0;
  if (settings_writer::ReadSettingsValue(bytes.data(), bytes.size(), &length) != 0) return {};
  bytes.resize(length);
  return bytes;
}

}  // namespace test_support
