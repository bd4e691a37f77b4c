// The name of the change lock's mutex, named as the store's other objects
// are ("EQ", no underscore); a macro so that it joins wide and narrow text.
#pragma once

#define EQ_CHANGE_LOCK_NAME "EQSettingsLock"
