// Reading one record file of the levels folder, for the reader and for a
// publisher that clears away what others left; within the library only.
#pragma once

#include "live_levels.h"

namespace live_levels {

// Reads `name` in `folder` as a record: a regular file of this user's with
// mode 0600 and exactly a record's size, opened without following a link or
// waiting on a FIFO, whose bytes make a valid record. False for anything else.
bool ReadRecordAt(int folder, const char* name, LevelsRecord* record);

// Whether `name` is a record file's name ("....levels", no leading dot).
bool IsRecordName(const char* name);

}  // namespace live_levels
