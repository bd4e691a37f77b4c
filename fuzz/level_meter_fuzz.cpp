// Any arguments to the meter: no access outside the block it is given, and
// either a refusal that writes nothing or ten levels within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "level_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  std::int32_t length, channels, rate;
  std::memcpy(&length, data, 4);
  std::memcpy(&channels, data + 4, 4);
  std::memcpy(&rate, data + 8, 4);
  // Mostly valid rates and channel counts, so that the analysis itself is reached.
  if (rate >= 0) rate = 8000 + rate % 40001;
  if (channels >= 0) channels = 1 + channels % 6;

  std::vector<std::int16_t> block((size - 12) / 2);
  if (!block.empty()) std::memcpy(block.data(), data + 12, block.size() * 2);
  const auto available = static_cast<std::int32_t>(block.size() * 2);
  if (length >= 0) length = available == 0 ? 0 : length % (available + 1);

  std::int32_t levels[METER_BAND_COUNT];
  std::memset(levels, 0xA5, sizeof levels);
  const std::int32_t status = tuGetWavFreqBand(block.data(), length, channels, rate, levels);
  for (const std::int32_t level : levels) {
    if (status == 0 && (level < 0 || level > METER_MAX_LEVEL)) __builtin_trap();
    if (status != 0 && level != static_cast<std::int32_t>(0xA5A5A5A5)) __builtin_trap();
  }
  return 0;
}
