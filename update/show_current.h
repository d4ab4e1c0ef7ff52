// The current firmware report (-c): installed and available versions of every adapter.
#pragma once

#include "update/run_outcome.h"

/// Prints one table per usable adapter; returns the run's outcome.
RunOutcome show_current();
