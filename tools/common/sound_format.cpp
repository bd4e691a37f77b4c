#include "sound_format.h"

#include <sndfile.h>

#include "text_lines.h"

namespace eq_tools {

bool OutputFormatFor(const std::string& path, std::int32_t channels, std::int32_t sampleRate,
                     int* format, std::string* why) {
  std::string extension = ExtensionOf(path);
  // Common spellings that libsndfile lists under another extension.
  if (extension == "aif") extension = "aiff";
  if (extension == "wave") extension = "wav";
  if (extension == "snd") extension = "au";
  if (extension == "ogg") extension = "oga";
  if (extension == "mp3" || extension == "mp2") extension = "m1a";

  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) != 0) continue;
    if (major.extension == nullptr || Lowercase(major.extension) != extension) continue;
    if (major.format == SF_FORMAT_SD2) {
      // libsndfile writes part of such a file into a resource fork, which
      // needs a file system that has them; a plain path cannot hold it.
      *why = std::string(major.name) +
             " files keep part of themselves in a resource fork, which a plain file does not "
             "have; use for example .wav, .flac, .aiff or .au";
      return false;
    }
    *format = major.format | SF_FORMAT_PCM_16;
    if (channels == 0) return true;
    SF_INFO info{};
    info.format = *format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if (sf_format_check(&info)) return true;
    *why = std::string(major.name) + " files cannot hold 16-bit PCM of " +
           std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz";
    return false;
  }
  *why = extension.empty() ? std::string("has no extension to name its format")
                           : "'." + extension + "' names no format that can be written";
  *why += "; use for example .wav, .flac, .aiff or .au";
  return false;
}

}  // namespace eq_tools
