// What is written to one adapter: the catalogue entry chosen among those that fit it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

/// The decision to write one adapter, handed from the decision to the flashing step.
struct FlashPlan {
  std::string bus_id;
  std::string device;           // "/sys/bus/pci/devices/" BUSID "/resource0"
  size_t entry = 0;             // index of the chosen entry among the adapter's offered ones
  std::string entry_name;       // its "name", for the event log
  VersionTriple version;        // its version
  std::string rom;              // its "rom" as the catalogue writes it
  std::string main_image;       // its "fwFile1", a name inside the firmware directory
  std::string second_image;     // its own "fwFile2", or the last offered entry's when it has none
  std::string card_type;        // for the flash journal, set by the caller
  std::string running_version;  // likewise: the version the adapter ran before
};

/// The plan for the adapter at bus_id: the first entry of the highest version among offered
/// (which must not be empty), with that entry's own second image.
FlashPlan plan_flash(std::string_view bus_id, const std::vector<OfferedFirmware>& offered);
