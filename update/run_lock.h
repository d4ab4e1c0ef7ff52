// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#pragma once

#include <string>

#include "common/paths.h"

enum class LockResult { kTaken, kHeld, kFailed };

/// Takes the flashing lock (kLockFile) for the rest of the process, after making sure of its
/// directory. kHeld when another flashing run holds it, kFailed when it cannot be taken for any
/// other reason; either is said on standard error and in the event log, and *why holds the
/// sentence.
LockResult take_flash_lock(std::string* why);
