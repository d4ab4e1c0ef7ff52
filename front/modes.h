// The function of each mode.
#pragma once

#include "inventory/run_config.h"
#include "update/run_outcome.h"

using ModeFunction = RunOutcome (*)();

/// The mode function that runs mode: the update driver serves the update, --batch and
/// --check.
ModeFunction mode_function(Mode mode);
