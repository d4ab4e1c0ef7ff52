// The check a bus ID from an answered report must pass before the EPROM tool sees it.
#pragma once

#include <cstdint>
#include <string>

/// True when the bus ID is a PCI address whose sysfs directory holds the given vendor and
/// device IDs; otherwise false, with the reason in *err.
bool check_bus_id(const std::string& bus_id, int32_t ven_id, int32_t dev_id, std::string* err);
