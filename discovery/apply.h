// The apply run (-u FILE): flash the devices an answered discovery report selects.
#pragma once

#include <cstdint>

/// Exit status: 0 when every selected device was flashed and at least one device did not
/// fail; 2 when the report cannot be opened or parsed, names no device, every device failed,
/// or a selected device was not flashed; 1 when the event log or the catalogue cannot be
/// opened, or another run holds the flashing lock.
int32_t read_discovery_report();
