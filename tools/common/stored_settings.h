// The settings value as a settings program meets it in the store: read it,
// judge it, and replace it followed by the change signal, under the store's
// change lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equalizer.h"
#include "settings_writer.h"

namespace eq_tools {

struct StoredValue {
  enum Kind { kMissing, kWhole, kShort, kLong, kUnreadable };
  Kind State = kMissing;
  std::vector<std::uint8_t> Bytes;  // exactly what is stored (empty unless whole or short)
  std::uint64_t Length = 0;         // the stored length, also of a value too long to read
  int Error = 0;                    // the error number when unreadable
};

// Reads the stored value. One longer than a record is not read at all, only
// its length taken, so that a huge file costs nothing.
StoredValue ReadStoredValue();

// The record the engine works from once it has opened on this value: a whole
// value as it is, a shorter one over zero words, none or a longer one (both
// refused by the engine) all zero words.
EQ_Settings EngineView(const StoredValue& value);

// A plain sentence on what is wrong with the value, or "" when it is whole.
std::string DescribeProblem(const StoredValue& value);

// The note of a change that starts from a malformed value, or "" when it is
// whole or missing.
std::string DescribeStart(const StoredValue& value);

// Switches `settings` on or off and gives it these levels; the other words
// stay as they are.
void SetLevels(EQ_Settings* settings, bool on, std::int32_t preampDb,
               const std::int32_t (&bandDb)[EQ_BAND_COUNT]);

// Takes the store's change lock, waiting while another settings program
// holds it. Returns "" once it is held, otherwise a sentence on why not.
std::string LockForChange(settings_writer::ChangeLock& lock);

// Writes the whole record atomically, then raises the change signal. Returns
// "" on success, otherwise a sentence naming the step that failed.
std::string StoreAndSignal(const EQ_Settings& settings);

// The same for exact bytes of any length.
std::string StoreBytesAndSignal(const std::vector<std::uint8_t>& bytes);

}  // namespace eq_tools
