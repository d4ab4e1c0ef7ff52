// The discovery run (-d): the adapter list written as an XML report for a deployment manager.
#pragma once

#include <cstdint>

#include "update/run_outcome.h"

/// Lists the adapters and saves the report of the usable ones; the outcome stops with
/// kReportNotWritten when it cannot be saved.
RunOutcome discover_HW();

/// Writes the report of the usable adapters in g_ninfo to g_XMLDiscoveryReport. False, after
/// logging and printing the reason, when it could not be written.
bool xml_discovery_report();
