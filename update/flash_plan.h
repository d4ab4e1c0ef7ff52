// What is written to one adapter: the catalogue entry chosen among those that fit it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bus_check.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

/// The decision to write one adapter, handed from the decision to the flashing step whole.
struct FlashPlan {
  std::string bus_id;           // as the list or the answered report names it
  PciIdentity identity;         // what the bus ID must show in sysfs
  std::string device;           // "/sys/bus/pci/devices/" BUSID "/resource0"
  size_t entry = 0;             // index of the chosen entry among the adapter's offered ones
  std::string entry_name;       // its "name", for the event log
  VersionTriple version;        // its version
  std::string rom;              // its "rom" as the catalogue writes it
  std::string main_image;       // its "fwFile1", a name inside the firmware directory
  std::string second_image;     // its own "fwFile2", or the last offered entry's when it has none
  std::string card_type;        // the adapter's card type, for the flash journal
  std::string running_version;  // the version the adapter ran before
  // The apply run's plans: the journal was not consulted yet, and the running version is only
  // the report's "%d.%d.%d"; both are done once the plan passed its checks.
  bool warn_if_incomplete = false;
  bool query_running_version = false;
};

/// The plan for the adapter: the first entry of the highest version among nic.offered (which
/// must not be empty), with that entry's own second image; its card type and running version
/// as the record holds them.
FlashPlan plan_flash(const nic_info& nic);
/// The plan for the adapter with nic.offered[entry], whatever its version.
FlashPlan plan_flash_entry(const nic_info& nic, size_t entry);
