// eqhost's output to standard output (OUT "-"), for pipelines: a WAV, AU or
// raw stream of 16-bit PCM, written as it is equalized. libsndfile will not
// write a WAV file to a pipe (its header states lengths known only at the
// end), so the headers are written here, with the lengths that streaming
// writers state when they cannot know them; where standard output can seek
// (a regular file), the true lengths replace them at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound_sink.h"

namespace eqhost {

enum class StreamFormat { kWav, kAu, kRaw };

// "wav", "au" or "raw"; false with `why` set for any other name.
bool StreamFormatNamed(const std::string& name, StreamFormat* format, std::string* why);

class StreamOutput : public SoundSink {
 public:
  // Writes the header to standard output. False with `why` set when it
  // cannot be written (a reader already gone leaves `why` empty: see
  // ReaderGone).
  bool Start(StreamFormat format, std::int32_t channels, std::int32_t sampleRate, std::string* why);

  bool Write(const std::int16_t* samples, std::int64_t frames, std::string* why) override;

  // Writes the true lengths into the header where standard output can seek.
  // False with `why` set when that fails.
  bool Finish(std::string* why);

  // Whether the last failure was the reader of a pipe going away, which
  // ends a program in a pipeline quietly, by SIGPIPE, rather than as an error.
  bool ReaderGone() const { return readerGone_; }

 private:
  bool WriteBytes(const std::uint8_t* bytes, std::size_t count, std::string* why);
  std::vector<std::uint8_t> Header(std::uint64_t dataBytes) const;

  StreamFormat format_ = StreamFormat::kWav;
  std::int32_t channels_ = 0, sampleRate_ = 0;
  std::int64_t start_ = -1;  // where the stream began, when standard output can seek
  std::uint64_t dataBytes_ = 0;
  bool readerGone_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace eqhost
