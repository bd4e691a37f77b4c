// The levels a playing host publishes for the settings page: the meter's ten
// levels of what it outputs, about 20 times a second, each publisher in a
// small file of its own in the user's runtime folder, and the reading of the
// one record the page shows.
//
// A record is written whole into a new file that is then renamed over the
// publisher's file, so a name always leads to one complete record, whatever
// the file system and however a reader's read meets a writer's write;
// writing in place under a sequence lock would depend on the order in which
// another process's reads see the page cache's bytes, which nothing
// promises to a reader that takes no lock. The sequence number counts a
// publisher's records, so that a reader can tell a new one from the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "level_meter.h"

namespace live_levels {

// A record not renewed for this long is not shown: its publisher stopped,
// paused or went away.
inline constexpr std::int64_t kShownForMs = 1000;
// A publisher that starts removes records not renewed for this long, left by
// publishers that ended without withdrawing theirs.
inline constexpr std::int64_t kLeftOverAfterMs = 60000;
// What a publisher is called, with its terminating NUL.
inline constexpr std::size_t kSourceBytes = 64;

// The whole of a publisher's file, in the machine's own byte order (writer
// and reader are on one machine). Times are the wall clock's, in ns since
// 1970, so that a record left in the store's folder from before a restart
// of the machine reads as old, never as new.
struct LevelsRecord {
  char Magic[8];                          // kRecordMagic: this layout
  std::uint64_t Sequence;                 // this publisher's records so far, from 1
  std::int64_t StartedNs;                 // when its first record was written
  std::int64_t MeasuredNs;                // when these levels were taken from the output
  std::int32_t RateHz;                    // of the output measured, METER_MIN_RATE..METER_MAX_RATE
  std::int32_t Levels[METER_BAND_COUNT];  // band 0 (lowest) first, 0..METER_MAX_LEVEL
  std::int32_t Reserved;                  // 0
  char Source[kSourceBytes];              // UTF-8 without control characters, NUL-terminated
};
static_assert(sizeof(LevelsRecord) == 144, "the record's size is its file's size");
inline constexpr char kRecordMagic[8] = {'E', 'Q', 'L', 'E', 'V', 'E', 'L', '1'};

// The wall clock now, in ns since 1970.
std::int64_t WallClockNs();

// Opens the folder of the records: $XDG_RUNTIME_DIR/dizuvuzivaz/levels when
// XDG_RUNTIME_DIR is an absolute path, else levels/ in the settings store's
// home where that exists. With `create` the missing folders below those are
// made 0700. The folders of our
// own are opened without following links and must belong to this user. A
// directory descriptor, or -1 with errno set.
int OpenLevelsFolder(bool create);

// `text` as a record's source: valid UTF-8 kept, every byte of an invalid
// sequence and every control character turned into '?', cut at a character
// boundary to fit with its NUL.
void CleanSource(const char* text, char (&source)[kSourceBytes]);

// Whether `record` is one a publisher writes: its magic, levels and rate in
// range, a terminated source, times in order.
bool RecordValid(const LevelsRecord& record);

// One publisher's record and file. Not for an audio thread: it makes system
// calls; one thread (or one at a time) uses it.
class Publisher {
 public:
  // `source` names the publisher for the page ("eqhost song.wav"). Nothing
  // is opened or written until the first Publish.
  explicit Publisher(const char* source);
  ~Publisher();  // withdraws
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Writes a record of these levels, measured now at `rateHz`. False when it
  // could not be written (no folder, a full disk); the next call tries
  // again from the start.
  bool Publish(const std::int32_t (&levels)[METER_BAND_COUNT], std::int32_t rateHz);

  // Removes the publisher's file; the next Publish writes it again.
  void Withdraw();

  // The file's name in the folder, 16 random hexadecimal digits and
  // ".levels"; empty before the first Publish.
  const char* FileName() const { return name_; }

 private:
  bool OpenFolder();
  void NewName();
  void RemoveLeftOvers();

  LevelsRecord record_{};
  char name_[48]{};
  char temporaryName_[56]{};
  int folder_ = -1;
  bool published_ = false;  // its file is there, as far as it knows
  bool leftOversRemoved_ = false;
};

// The record the page shows: of those renewed within `shownForMs`, the one
// of the publisher that started last (a player started beside a
// system-wide equalizer shows while it plays). Files that are not a
// publisher's record (a link, a FIFO, another size, another owner, a mode
// other than 0600, bytes out of range) are passed over.
struct ShownLevels {
  std::int32_t Levels[METER_BAND_COUNT] = {};
  std::int32_t RateHz = 0;
  std::int64_t AgeMs = 0;
  std::uint64_t Sequence = 0;
  std::string Source;
};
bool ReadShownLevels(ShownLevels* shown, std::int64_t shownForMs = kShownForMs);

}  // namespace live_levels
