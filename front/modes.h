// The function of each mode.
#pragma once

#include "inventory/run_config.h"

using ModeFunction = int (*)();

/// The mode function that runs mode: the update driver serves the update, --batch and
/// --check; its result is the legacy exit status.
ModeFunction mode_function(Mode mode);
