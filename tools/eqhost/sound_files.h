// eqhost's audio files, through libsndfile: the input read as 16-bit PCM
// whatever its format (16-bit files directly, others through floating
// point), and the output written as 16-bit PCM to a temporary
// file beside its final name, which takes that name only once it is whole.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sound_sink.h"

namespace eqhost {

// How a headerless stream of 16-bit little-endian PCM is laid out.
struct RawLayout {
  std::int32_t Rate = 0, Channels = 0;
};

// A text tag of a sound file: libsndfile's SF_STR_ type and its text.
struct TextTag {
  int Type = 0;
  std::string Text;
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with `why` set when the file is missing, unreadable or in a format
  // libsndfile does not read (or, where it cannot seek, does not read in order).
  bool Open(const std::string& path, std::string* why);

  // Standard input (IN "-"): a sound file or stream with a header, or with
  // `raw`, headerless PCM laid out so.
  bool OpenStandardInput(const RawLayout* raw, std::string* why);

  std::int32_t Channels() const { return info_.channels; }
  std::int32_t SampleRate() const { return info_.samplerate; }
  int Format() const { return info_.format; }  // libsndfile's format word
  // The frames the file holds, as libsndfile counts them; 0 where that is
  // not known: a stream through a pipe states a length it cannot know yet.
  std::int64_t Frames() const { return seekable_ ? info_.frames : 0; }
  // The frames its header states, where that is more: a file cut short (a
  // copy or a recording that ended early) holds fewer. 0 through a pipe.
  std::int64_t StatedFrames() const { return statedFrames_; }

  // The file's text tags (title, artist, album, ...), except the name of the
  // program that wrote it, which the output's writer replaces.
  std::vector<TextTag> TextTags() const;

  // Which loudspeaker each channel is for (libsndfile's SF_CHANNEL_MAP_
  // values, one per channel), or none when the file does not say.
  std::vector<int> ChannelMap() const;

  // Reads up to `frames` interleaved frames; returns how many (0 at the end).
  // A read error sets `why`; the frames before it are returned, and there is
  // nothing more to read.
  std::int64_t Read(std::int16_t* samples, std::int64_t frames, std::string* why);

 private:
  // After libsndfile has opened the file, or failed to (null).
  bool Opened(SNDFILE* file, bool seekable, std::string* why);

  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  bool seekable_ = true;
  std::int64_t statedFrames_ = 0;
  std::vector<float> buffer_;  // other formats, as libsndfile scales them: full scale 1.0
};

// True when both names lead to the same existing file (links included).
bool SameFile(const std::string& first, const std::string& second);

// The file that writing to `path` replaces: `path` itself, or where its
// symbolic links lead, so that a link stays a link and its target is
// replaced, as editors do. False with `why` set when that is an existing
// folder, not a regular file (a device, a FIFO) or a file this user may not
// write, checked before any work.
bool OutputTarget(const std::string& path, std::string* target, std::string* why);

class OutputFile : public SoundSink {
 public:
  OutputFile() = default;
  // Removes the temporary file unless Commit has succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside `path` (an OutputTarget), with those
  // of `tags` and the channel map that its format carries. False with `why`
  // set on failure.
  bool Create(const std::string& path, int format, std::int32_t channels, std::int32_t sampleRate,
              const std::vector<TextTag>& tags, const std::vector<int>& channelMap,
              std::string* why);

  bool Write(const std::int16_t* samples, std::int64_t frames, std::string* why) override;

  // Finishes the file and renames it to its final name. A file that it
  // replaces passes on its permission bits.
  bool Commit(std::string* why);

  // Closes and removes the temporary file; OUT is left as it was.
  void Discard();

 private:
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  off_t flushedTo_ = 0;  // where the disk's writing was last started up to
  std::string path_, temporary_;
};

}  // namespace eqhost
