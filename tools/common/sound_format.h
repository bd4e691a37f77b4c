// Which sound-file format a file name asks for, by its extension, as far as
// libsndfile can write it with 16-bit PCM samples.
#pragma once

#include <cstdint>
#include <string>

namespace eq_tools {

// The libsndfile format for a file name's extension with 16-bit PCM samples.
// False with `why` set when the extension names no format libsndfile writes
// or one that cannot hold 16-bit PCM of this many channels at this rate, or
// one that libsndfile cannot write into a single plain file (.sd2).
// With `channels` 0 only the extension is checked.
bool OutputFormatFor(const std::string& path, std::int32_t channels, std::int32_t sampleRate,
                     int* format, std::string* why);

}  // namespace eq_tools
