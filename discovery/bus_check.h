// The check a bus ID from an answered report must pass before the EPROM tool sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// True for domain:bus:device.function with a hexadecimal domain, two hex digits of bus, two
/// hex digits of device up to 1f and a function from 0 to 7.
bool is_pci_address(std::string_view bus_id);

/// Why the device may not be flashed, or an empty text when it may: the bus ID must be a PCI
/// address whose sysfs directory holds the given vendor and device IDs.
std::string refuse_bus_id(const std::string& bus_id, int32_t ven_id, int32_t dev_id);
