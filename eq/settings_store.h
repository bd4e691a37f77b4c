// The engine's side of the settings store: read the stored value into a
// settings record, and hold and test the change signal.
#pragma once

#include <cstdint>

#include "equalizer.h"
#include "platform.h"

// The change signal's handle, one per process, outside the engine instance so
// that clearing the instance leaves it alone. kNoEvent while none is held.
extern platform::EventHandle ChangeSignalHandle;

// Fills `settings` from the stored value; true when it was read. A shorter
// value replaces only its own length at the front; a longer one is refused.
bool ReadSettings(EQ_Settings& settings);

// Makes sure that ChangeSignalHandle holds a handle; true when it does.
bool OpenChangeSignal();

// Tests the change signal without waiting: 1 signalled (and now reset),
// 0 not signalled or the test failed, -1 the signal could not be opened.
int PollSettingsChanged();

// Closes the held handle, if any.
void CloseChangeSignal();
