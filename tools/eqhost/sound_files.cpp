#include "sound_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace eqhost {
namespace {

// The output is flushed before it takes its name. Starting the disk's
// writing every few megabytes, while the rest is still being equalized,
// leaves that flush little to wait for at the end.
constexpr off_t kFlushStartBytes = off_t{8} << 20;

// As many links as the system itself follows in one name (its ELOOP limit).
constexpr int kMaxLinks = 40;

// The folder part of `path` with its final slash, or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The mode the finished output gets. The temporary file was made private; a
// new output gets the usual mode, and one that replaces a file keeps that
// file's permission bits, so that a private file stays private. Its group
// is kept too where the user may; where not, the new group gets no more
// than everyone else.
mode_t ModeFor(const std::string& path, int fd) {
  struct stat replaced {
  }, written{};
  if (stat(path.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }
  mode_t mode = replaced.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  if (fstat(fd, &written) != 0 || (written.st_gid != replaced.st_gid &&
                                   fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0)) {
    mode = (mode & (S_IRWXU | S_IRWXO)) | ((mode & S_IRWXO) << 3);
  }
  return mode;
}

std::string LibraryError(SNDFILE* file) {
  return sf_strerror(file);
}

// The first chunk `id` of a WAV or AIFF file: its size as the header states
// it, and with `data`, its bytes (for small chunks only).
bool Chunk(SNDFILE* file, const char* id, unsigned* size, std::vector<unsigned char>* data) {
  SF_CHUNK_INFO chunk{};
  std::strncpy(chunk.id, id, sizeof chunk.id - 1);
  chunk.id_size = static_cast<unsigned>(std::strlen(id));
  const SF_CHUNK_ITERATOR* iterator = sf_get_chunk_iterator(file, &chunk);
  if (iterator == nullptr || sf_get_chunk_size(iterator, &chunk) != SF_ERR_NO_ERROR) return false;
  *size = chunk.datalen;
  if (data == nullptr) return true;
  data->resize(chunk.datalen);
  chunk.data = data->data();
  return sf_get_chunk_data(iterator, &chunk) == SF_ERR_NO_ERROR;
}

// The frame count that a WAV or AIFF header states. libsndfile counts only
// the frames present in these formats, so a file cut short is seen only
// here. 0 where the header does not say (a streamed WAV states 0 or all
// ones; a compressed WAV's blocks hold many frames each).
std::int64_t FramesInHeader(SNDFILE* file, const SF_INFO& info) {
  unsigned size = 0;
  std::vector<unsigned char> bytes;
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: {
      if (!Chunk(file, "fmt ", &size, &bytes) || bytes.size() < 14) return 0;
      const unsigned tag = unsigned{bytes[0]} | unsigned{bytes[1]} << 8;
      const unsigned frameBytes = unsigned{bytes[12]} | unsigned{bytes[13]} << 8;
      // PCM, floating point, A-law, mu-law and the extensible form.
      const bool oneFramePerBlock =
          tag == 0x0001 || tag == 0x0003 || tag == 0x0006 || tag == 0x0007 || tag == 0xFFFE;
      if (!oneFramePerBlock || frameBytes == 0 || !Chunk(file, "data", &size, nullptr) ||
          size == 0 || size == 0xFFFFFFFFu) {
        return 0;
      }
      return size / frameBytes;
    }
    case SF_FORMAT_AIFF:
      // COMM: channels (2 bytes), then the frame count (4, big-endian).
      if (!Chunk(file, "COMM", &size, &bytes) || bytes.size() < 6) return 0;
      return std::int64_t{bytes[2]} << 24 | std::int64_t{bytes[3]} << 16 |
             std::int64_t{bytes[4]} << 8 | std::int64_t{bytes[5]};
    default:
      return 0;
  }
}

}  // namespace

InputFile::~InputFile() {
  if (file_ != nullptr) sf_close(file_);
}

bool InputFile::Open(const std::string& path, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *why = "is a directory";
    return false;
  }
  return Opened(sf_open(path.c_str(), SFM_READ, &info_), S_ISREG(status.st_mode), why);
}

bool InputFile::OpenStandardInput(const RawLayout* raw, std::string* why) {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0) {
    *why = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  if (raw != nullptr) {
    info_.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    info_.samplerate = raw->Rate;
    info_.channels = raw->Channels;
  }
  return Opened(sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE), S_ISREG(status.st_mode), why);
}

bool InputFile::Opened(SNDFILE* file, bool seekable, std::string* why) {
  file_ = file;
  seekable_ = seekable;
  // From a pipe libsndfile reads in order only the formats whose header
  // comes first and says all; others it cannot open, or reads wrongly (a
  // CAF stream as empty).
  constexpr char kStreams[] =
      "; from a pipe eqhost reads WAV, AIFF and AU streams, and raw "
      "ones with --input-raw";
  if (file_ == nullptr) {
    *why = seekable ? "cannot read: " + LibraryError(nullptr)
                    : "cannot read from a pipe (" + LibraryError(nullptr) + ")" + kStreams;
    return false;
  }
  const int type = info_.format & SF_FORMAT_TYPEMASK;
  if (!seekable && type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_AIFF &&
      type != SF_FORMAT_AU && type != SF_FORMAT_RAW) {
    SF_FORMAT_INFO format{};
    format.format = type;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
    *why = std::string("cannot read ") + (format.name != nullptr ? format.name : "this format") +
           " from a pipe: libsndfile reads it by seeking in the file; give eqhost the file "
           "itself, or convert it to WAV in the pipe" +
           kStreams;
    return false;
  }
  // libsndfile gives the largest count for "unknown" (a damaged Ogg file).
  // The header's chunks are read only from a regular file: reading one
  // seeks, and a pipe would lose the bytes read past. A stream's own count
  // is not taken either: a writer that cannot seek states a placeholder.
  const std::int64_t counted = info_.frames == SF_COUNT_MAX ? 0 : info_.frames;
  statedFrames_ = seekable ? std::max(counted, FramesInHeader(file_, info_)) : 0;
  return true;
}

std::int64_t InputFile::Read(std::int16_t* samples, std::int64_t frames, std::string* why) {
  if ((info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    // The stored samples themselves, which the floating-point way below
    // would give too, at the cost of two conversions per sample.
    const sf_count_t got = sf_readf_short(file_, samples, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
      *why = "cannot read: " + LibraryError(file_);
    }
    return std::max<sf_count_t>(got, 0);
  }
  // Other formats are read as floating point, where every format has full
  // scale at 1.0 (a direct 16-bit read leaves floating-point files
  // unscaled), and turned into 16 bits here: exact for coarser input,
  // rounded for finer input, limited to full scale for floating-point input
  // beyond it, and 0 for a sample that is not a number (which no limit
  // catches, and whose conversion to an integer is undefined).
  buffer_.resize(static_cast<std::size_t>(frames * info_.channels));
  const sf_count_t got = std::max<sf_count_t>(sf_readf_float(file_, buffer_.data(), frames), 0);
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    *why = "cannot read: " + LibraryError(file_);
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(got * info_.channels); ++i) {
    const float scaled = std::nearbyint(buffer_[i] * 32768.0f);
    samples[i] = std::isnan(scaled)
                     ? std::int16_t{0}
                     : static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  return got;
}

std::vector<TextTag> InputFile::TextTags() const {
  static constexpr int kTypes[] = {SF_STR_TITLE,   SF_STR_COPYRIGHT,   SF_STR_ARTIST,
                                   SF_STR_COMMENT, SF_STR_DATE,        SF_STR_ALBUM,
                                   SF_STR_LICENSE, SF_STR_TRACKNUMBER, SF_STR_GENRE};
  std::vector<TextTag> tags;
  for (const int type : kTypes) {
    if (const char* text = sf_get_string(file_, type); text != nullptr && *text != '\0') {
      tags.push_back({type, text});
    }
  }
  return tags;
}

std::vector<int> InputFile::ChannelMap() const {
  std::vector<int> map(static_cast<std::size_t>(info_.channels));
  if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
    map.clear();
  }
  return map;
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat a {
  }, b{};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool OutputTarget(const std::string& path, std::string* target, std::string* why) {
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    // A name that cannot be looked at is a new file, or one that Create
    // reports on with the cause.
    if (lstat(current.c_str(), &status) != 0) break;
    if (!S_ISLNK(status.st_mode)) {
      if (S_ISDIR(status.st_mode)) {
        *why = "is a directory";
        return false;
      }
      // A device, FIFO or socket would be replaced by a regular file, as
      // root even in /dev: a link to /dev/null is no place for the output.
      if (!S_ISREG(status.st_mode)) {
        *why = "is not a regular file";
        return false;
      }
      // The file is replaced, not written, but a file its user may not
      // write is not to be replaced either (as cp and sox refuse it).
      if (faccessat(AT_FDCWD, current.c_str(), W_OK, AT_EACCESS) != 0) {
        *why = errno == EACCES ? std::string("is not writable")
                               : std::string("is not writable: ") + std::strerror(errno);
        return false;
      }
      break;
    }
    if (links == kMaxLinks) {
      *why = std::string("cannot follow its symbolic links: ") + std::strerror(ELOOP);
      return false;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || length == PATH_MAX) {
      *why = std::string("cannot follow its symbolic link: ") +
             std::strerror(length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    current = link.starts_with('/') ? link : FolderOf(current) + link;
  }
  *target = current;
  return true;
}

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::Create(const std::string& path, int format, std::int32_t channels,
                        std::int32_t sampleRate, const std::vector<TextTag>& tags,
                        const std::vector<int>& channelMap, std::string* why) {
  path_ = path;
  // Beside the final name, so that the rename stays within one file system;
  // short, so that it fits wherever the final name does.
  const std::string folder = FolderOf(path);
  std::string pattern = (folder.empty() ? "./" : folder) + ".eqhost-XXXXXX";
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) {
    *why = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  temporary_ = pattern;

  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sampleRate;
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    *why = "cannot write: " + LibraryError(nullptr);
    Discard();
    return false;
  }
  // Before any sample, since some formats write their tags ahead of the
  // sound. A tag the format has no place for is left out.
  for (const TextTag& tag : tags) sf_set_string(file_, tag.Type, tag.Text.c_str());
  // Likewise the channel map, which libsndfile keeps only where the format
  // has a place for it (WAVEX, RF64, CAF, AIFF).
  if (!channelMap.empty()) {
    std::vector<int> map = channelMap;
    sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(),
               static_cast<int>(map.size() * sizeof(int)));
  }
  return true;
}

bool OutputFile::Write(const std::int16_t* samples, std::int64_t frames, std::string* why) {
  if (sf_writef_short(file_, samples, frames) != frames) {
    *why = "cannot write: " + LibraryError(file_);
    return false;
  }
#ifdef SYNC_FILE_RANGE_WRITE
  // Only a start: it waits for nothing, and the fsync in Commit still makes
  // the whole file durable, whatever this did.
  const off_t written = lseek(fd_, 0, SEEK_CUR);
  if (written - flushedTo_ >= kFlushStartBytes &&
      sync_file_range(fd_, flushedTo_, written - flushedTo_, SYNC_FILE_RANGE_WRITE) == 0) {
    flushedTo_ = written;
  }
#endif
  return true;
}

bool OutputFile::Commit(std::string* why) {
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) {
    *why = std::string("cannot finish: ") + sf_error_number(closed);
    Discard();
    return false;
  }
  int error = 0;
  if (fchmod(fd_, ModeFor(path_, fd_)) != 0 || fsync(fd_) != 0) error = errno;
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    *why = std::string("cannot finish: ") + std::strerror(error);
    Discard();
    return false;
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    *why = std::string("cannot rename the finished file to it: ") + std::strerror(errno);
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace eqhost
