// The exit status of a run, read from its outcome: one table per command line.
#pragma once

#include "inventory/run_config.h"
#include "update/run_outcome.h"

/// The legacy command line's status of mode: 1 for a stop before or while the adapters were
/// listed (setup error, lock, no Ravev adapter in the update), 2 for a failed flash, no usable
/// adapter, a report not written or not read, a device not flashed; 3 when the operator quit
/// or a signal stopped the update; else 0.
int legacy_status(const RunOutcome& outcome, Mode mode);

/// The long options' status: 1 setup error, 4 lock held, 5 no Ravev adapter, 2 an adapter
/// that was to be flashed was not (or cannot be read), 3 interrupted, 100 --check found an
/// adapter to flash, else 0.
int long_status(const RunOutcome& outcome, Mode mode);
