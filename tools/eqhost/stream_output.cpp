#include "stream_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interruption.h"

namespace eqhost {
namespace {

// The data length a WAV stream states while it cannot know its own, as
// sox states it: near 2^31, so that readers that take it as signed read on.
constexpr std::uint64_t kUnknownWavData = 0x7FFFF000;
// The AU format's own word for an unknown length.
constexpr std::uint32_t kUnknownAuData = 0xFFFFFFFF;
constexpr std::uint64_t kWavHeaderAfterRiff = 36;  // "WAVE", the fmt chunk, the data chunk's head
// The AU header with the four bytes of note that the format asks for at least.
constexpr std::uint32_t kAuHeaderBytes = 28;
constexpr std::uint32_t kAuLinear16 = 3;

void PutLittle(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutBig(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& bytes, const char* text) {
  bytes.insert(bytes.end(), text, text + std::strlen(text));
}

}  // namespace

bool StreamFormatNamed(const std::string& name, StreamFormat* format, std::string* why) {
  if (name == "wav") {
    *format = StreamFormat::kWav;
  } else if (name == "au") {
    *format = StreamFormat::kAu;
  } else if (name == "raw") {
    *format = StreamFormat::kRaw;
  } else {
    *why =
        "not a format that can be written to a stream; give wav, au or raw (the other "
        "formats finish their header after the sound, which needs a file to seek in: name "
        "OUT with its extension instead of -)";
    return false;
  }
  return true;
}

std::vector<std::uint8_t> StreamOutput::Header(std::uint64_t dataBytes) const {
  std::vector<std::uint8_t> bytes;
  const auto frameBytes = static_cast<std::uint32_t>(2 * channels_);
  const auto rate = static_cast<std::uint32_t>(sampleRate_);
  switch (format_) {
    case StreamFormat::kWav: {
      const auto data = static_cast<std::uint32_t>(dataBytes);
      PutText(bytes, "RIFF");
      PutLittle(bytes, static_cast<std::uint32_t>(data + kWavHeaderAfterRiff), 4);
      PutText(bytes, "WAVEfmt ");
      PutLittle(bytes, 16, 4);
      PutLittle(bytes, 1, 2);  // PCM
      PutLittle(bytes, static_cast<std::uint32_t>(channels_), 2);
      PutLittle(bytes, rate, 4);
      PutLittle(bytes, rate * frameBytes, 4);
      PutLittle(bytes, frameBytes, 2);
      PutLittle(bytes, 16, 2);
      PutText(bytes, "data");
      PutLittle(bytes, data, 4);
      break;
    }
    case StreamFormat::kAu:
      PutText(bytes, ".snd");
      PutBig(bytes, kAuHeaderBytes);
      PutBig(bytes, static_cast<std::uint32_t>(dataBytes));
      PutBig(bytes, kAuLinear16);
      PutBig(bytes, rate);
      PutBig(bytes, static_cast<std::uint32_t>(channels_));
      PutBig(bytes, 0);  // an empty note
      break;
    case StreamFormat::kRaw:
      break;
  }
  return bytes;
}

bool StreamOutput::Start(StreamFormat format, std::int32_t channels, std::int32_t sampleRate,
                         std::string* why) {
  format_ = format;
  channels_ = channels;
  sampleRate_ = sampleRate;
  // Only a regular file opened without O_APPEND can have its header
  // rewritten in place: on Linux a write at an offset appends to the rest.
  struct stat status {};
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
      (flags & O_APPEND) == 0) {
    start_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  }
  const std::uint64_t frameBytes = 2 * static_cast<std::uint64_t>(channels);
  const std::vector<std::uint8_t> header = Header(
      format == StreamFormat::kWav ? kUnknownWavData / frameBytes * frameBytes : kUnknownAuData);
  return WriteBytes(header.data(), header.size(), why);
}

bool StreamOutput::Write(const std::int16_t* samples, std::int64_t frames, std::string* why) {
  const auto count = static_cast<std::size_t>(frames * channels_);
  bytes_.resize(2 * count);
  const bool big = format_ == StreamFormat::kAu;
  for (std::size_t i = 0; i < count; ++i) {
    const auto word = static_cast<std::uint16_t>(samples[i]);
    bytes_[2 * i + (big ? 1 : 0)] = static_cast<std::uint8_t>(word);
    bytes_[2 * i + (big ? 0 : 1)] = static_cast<std::uint8_t>(word >> 8);
  }
  if (!WriteBytes(bytes_.data(), bytes_.size(), why)) return false;
  dataBytes_ += bytes_.size();
  return true;
}

bool StreamOutput::WriteBytes(const std::uint8_t* bytes, std::size_t count, std::string* why) {
  while (count > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      // A stop signal ends a write that waits on a full pipe; the caller
      // sees the interruption.
      if (errno == EINTR && Interruption() == 0) continue;
      readerGone_ = errno == EPIPE;
      *why = errno == EINTR || readerGone_ ? std::string()
                                           : std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool StreamOutput::Finish(std::string* why) {
  if (start_ < 0 || format_ == StreamFormat::kRaw ||
      dataBytes_ > std::uint64_t{0xFFFFFFFF} - kWavHeaderAfterRiff) {
    return true;
  }
  const std::vector<std::uint8_t> header = Header(dataBytes_);
  if (pwrite(STDOUT_FILENO, header.data(), header.size(), start_) !=
      static_cast<ssize_t>(header.size())) {
    *why = std::string("cannot write the stream's length into its header: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace eqhost
