// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#pragma once

#include "common/paths.h"

/// Takes the flashing lock for the rest of the process, after making sure of its directory.
/// False when another flashing run holds it, or when the lock cannot be taken for any other
/// reason (reported on standard error and in the event log): the mode ends with status 1.
bool take_flash_lock();
