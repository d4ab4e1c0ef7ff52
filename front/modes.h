// The function of each mode.
#pragma once

#include "inventory/run_config.h"
#include "update/run_outcome.h"

using ModeFunction = RunOutcome (*)();

/// The mode function that runs mode: the update driver serves the update, --batch and
/// --check. --history has none: list_history serves it, outside the adapters' path.
ModeFunction mode_function(Mode mode);

/// --history: the flash history as a table, or as one JSON document with json; damaged lines
/// and files that cannot be read are warnings on standard error. Reads nothing else: no
/// bundle, no lock, no event log. Returns the exit status: 1 when a history file is there but
/// cannot be read, else 0.
int list_history(bool json);
