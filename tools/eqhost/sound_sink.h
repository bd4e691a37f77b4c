// Where the host loop puts the equalized sound: a file that takes its name
// when whole (OutputFile), or standard output as a stream (StreamOutput).
#pragma once

#include <cstdint>
#include <string>

namespace eqhost {

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Writes `frames` interleaved frames; false with `why` set on failure (or
  // empty, where the failure is to be told otherwise).
  virtual bool Write(const std::int16_t* samples, std::int64_t frames, std::string* why) = 0;
};

}  // namespace eqhost
