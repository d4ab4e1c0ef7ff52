// The apply run (-u FILE): flash the devices an answered discovery report selects.
#pragma once

#include <cstdint>

#include "update/run_outcome.h"

/// Reads the answered report and flashes every device it selects; the outcome holds one entry
/// per device, or stops with kReportUnreadable or kSetupError (catalogue unreadable).
RunOutcome read_discovery_report();
