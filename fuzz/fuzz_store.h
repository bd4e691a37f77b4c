// The real file store for fuzz targets: one temporary home per process (in
// $TMPDIR, removed at exit), and the settings program's two steps done
// directly on its files, with any bytes, much faster than a second process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

// Makes the home and points EQ_HOME at it, the first time only.
void UseTemporaryStore();

// Stores exactly these bytes as the settings value (none for an empty one).
void StoreValue(const std::uint8_t* bytes, std::size_t length);

// Removes the settings value.
void RemoveValue();

// Writes `word` (not 0: a raise) over the change signal's state word,
// making the event file first when it is missing, as a settings program does.
void RaiseSignal(std::uint32_t word);

// No value and no event file: the store a session starts from. The engine
// must be closed.
void EmptyStore();

// The process's open descriptors.
int OpenDescriptors();

}  // namespace fuzz_support
