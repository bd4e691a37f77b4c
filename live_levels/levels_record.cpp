#include <time.h>

#include <cstring>

#include "live_levels.h"

namespace live_levels {
namespace {

bool Continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `s` (NUL-terminated), or 0.
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t SequenceLength(const unsigned char* s) {
  const unsigned char lead = s[0];
  if (lead < 0x80) return 1;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Continuation(s[i])) return 0;
  }
  return length;
}

}  // namespace

std::int64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void CleanSource(const char* text, char (&source)[kSourceBytes]) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  std::size_t out = 0;
  while (*in != 0) {
    std::size_t length = SequenceLength(in);
    // C0 and C1 controls and DEL would move or hide text where it is shown.
    const bool control =
        length == 1 ? (*in < 0x20 || *in == 0x7F) : (length == 2 && in[0] == 0xC2 && in[1] < 0xA0);
    const bool replaced = length == 0 || control;
    const std::size_t written = replaced ? 1 : length;
    if (out + written >= kSourceBytes) break;
    if (replaced) {
      source[out] = '?';
    } else {
      std::memcpy(source + out, in, length);
    }
    out += written;
    in += length == 0 ? 1 : length;
  }
  std::memset(source + out, 0, kSourceBytes - out);
}

bool RecordValid(const LevelsRecord& record) {
  if (std::memcmp(record.Magic, kRecordMagic, sizeof kRecordMagic) != 0) return false;
  if (record.Sequence == 0 || record.StartedNs > record.MeasuredNs) return false;
  if (record.RateHz < METER_MIN_RATE || record.RateHz > METER_MAX_RATE) return false;
  for (const std::int32_t level : record.Levels) {
    if (level < 0 || level > METER_MAX_LEVEL) return false;
  }
  return std::memchr(record.Source, 0, kSourceBytes) != nullptr;
}

}  // namespace live_levels
