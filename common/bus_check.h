// The check a bus ID from an answered report must pass before the EPROM tool sees it.
#pragma once

#include <cstdint>
#include <string>

/// What a bus ID must show in sysfs: the chip and, through the subsystem IDs, the card type.
struct PciIdentity {
  uint32_t vendor = 0;
  uint32_t device = 0;
  uint32_t subsystem_vendor = 0;
  uint32_t subsystem_device = 0;
};

/// True when the bus ID is a PCI address whose sysfs directory holds the given identity;
/// otherwise false, with the reason in *err.
bool check_bus_id(const std::string& bus_id, const PciIdentity& expected, std::string* err);
