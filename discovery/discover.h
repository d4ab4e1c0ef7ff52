// The discovery run (-d): the adapter list written as an XML report for a deployment manager.
#pragma once

#include <cstdint>

/// Exit status: 0 once the report is saved; 2 when there is nothing usable to report or the
/// report cannot be written; 1 when the event log, the catalogue or the adapters' sysfs
/// identifiers cannot be read.
int32_t discover_HW();

/// Writes the report of the usable adapters in g_ninfo to g_XMLDiscoveryReport. False, after
/// logging and printing the reason, when it could not be written.
bool xml_discovery_report();
