// Any arguments to the meter: no access outside the block it is given (it
// ends at a page with no access, `length` bytes after its start), and either
// a refusal that writes nothing or ten levels within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "guarded_buffer.h"
#include "level_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_support::GuardedBuffer block(65536);
  if (size < 12 || size - 12 > block.Capacity()) return 0;
  std::int32_t length, channels, rate;
  std::memcpy(&length, data, 4);
  std::memcpy(&channels, data + 4, 4);
  std::memcpy(&rate, data + 8, 4);
  // Mostly valid rates and channel counts, so that the analysis itself is reached.
  if (rate >= 0) rate = 8000 + rate % 40001;
  if (channels >= 0) channels = 1 + channels % 6;

  // The block is exactly `length` bytes, all the host vouches for.
  const auto available = static_cast<std::int32_t>(size - 12);
  if (length >= 0) length = available == 0 ? 0 : length % (available + 1);
  const std::int16_t* samples =
      block.Place(data + 12, length >= 0 ? static_cast<std::size_t>(length) : 0);

  std::int32_t levels[METER_BAND_COUNT];
  std::memset(levels, 0xA5, sizeof levels);
  const std::int32_t status = tuGetWavFreqBand(samples, length, channels, rate, levels);
  for (const std::int32_t level : levels) {
    if (status == 0 && (level < 0 || level > METER_MAX_LEVEL)) __builtin_trap();
    if (status != 0 && level != static_cast<std::int32_t>(0xA5A5A5A5)) __builtin_trap();
  }
  return 0;
}
