// The current firmware report (-c): installed and available versions of every adapter.
#pragma once

/// Prints one table per usable adapter; returns the exit status.
int show_current();
