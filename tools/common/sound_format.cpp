#include "sound_format.h"

#include <sndfile.h>

#include "text_lines.h"

namespace eq_tools {

namespace {

// The encoding a container is written in: 16-bit PCM where it holds it,
// else the lossy codec that its extension names (what players' files of
// that kind hold), so that songs go back out as they came in.
int EncodingFor(int major, const std::string& extension) {
  switch (major) {
    case SF_FORMAT_OGG:
      return extension == "opus" ? SF_FORMAT_OPUS : SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG:
      return SF_FORMAT_MPEG_LAYER_III;
    default:
      return SF_FORMAT_PCM_16;
  }
}

// libsndfile's check lets Opus through at any rate, but its encoder takes
// only these; refused before the work, not at the first block written.
bool OpusRate(std::int32_t sampleRate) {
  for (const std::int32_t rate : {8000, 12000, 16000, 24000, 48000}) {
    if (sampleRate == rate) return true;
  }
  return false;
}

}  // namespace

bool OutputFormatFor(const std::string& path, std::int32_t channels, std::int32_t sampleRate,
                     int* format, std::string* why) {
  std::string extension = ExtensionOf(path);
  const std::string named = extension;
  // Common spellings that libsndfile lists under another extension.
  if (extension == "aif") extension = "aiff";
  if (extension == "wave") extension = "wav";
  if (extension == "snd") extension = "au";
  if (extension == "ogg" || extension == "opus") extension = "oga";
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
    const int encoding = EncodingFor(major.format, named);
    *format = major.format | encoding;
    if (channels == 0) return true;
    if (encoding == SF_FORMAT_OPUS && !OpusRate(sampleRate)) {
      *why = "Opus files hold 8000, 12000, 16000, 24000 or 48000 Hz, not " +
             std::to_string(sampleRate) + " Hz";
      return false;
    }
    SF_INFO info{};
    info.format = *format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if (sf_format_check(&info)) return true;
    *why = std::string(major.name) + " files cannot hold " +
           (encoding == SF_FORMAT_PCM_16 ? "16-bit PCM" : "sound") + " of " +
           std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz";
    return false;
  }
  *why = extension.empty() ? std::string("has no extension to name its format")
                           : "'." + extension + "' names no format that can be written";
  *why += "; use for example .wav, .flac, .aiff or .au";
  return false;
}

}  // namespace eq_tools
