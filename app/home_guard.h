#pragma once
// Start-up's first step: this process takes its data folder (HomeLock). A copy
// that may not start says why on standard error and, where a display is there,
// in a small window of its own, and ends there with status 255, before anything
// else of the program has read or written a file.
#include "core/home_lock.h"

// Returns the held lock (or, where none can be taken, the unlocked one, after
// one line on standard error), and from then on guards every write of the data
// folder (DataFolderGuard); does not return when the folder is in use.
HomeLock take_home_or_exit();
