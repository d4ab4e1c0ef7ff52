// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#pragma once

/// Takes the flashing lock for the rest of the process. False when another flashing run
/// holds it (reported on standard error and in the event log): the mode ends with status 1.
/// When no lock file can be opened at all, the run goes on after a warning.
bool take_flash_lock();
