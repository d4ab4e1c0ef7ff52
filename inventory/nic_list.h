// The adapter list builder: every fabric-class adapter with its identity, versions and images.
#pragma once

#include <vector>

#include "inventory/viviz_AZA.h"

/// Results of build_NIC_list.
constexpr int kListReady = 0;       // at least one Ravev adapter has a version and card type
constexpr int kListNoRavev = 1;     // no adapter's vendor text names Ravev
constexpr int kListNoneUsable = 2;  // Ravev adapters found, none with version and card type
constexpr int kListFatal = -1;      // catalogue or sysfs identifiers unreadable (reported);
                                    // the mode ends with status 1

/// The catalogue entries as an adapter keeps them: name, "rom" and its parsed version, images.
std::vector<OfferedFirmware> offered_firmware(const std::vector<XMLFW_INFO>& entries);

/// Whether the adapter's flash journal record is open or failed, which is then warned about on
/// standard error and in the event log. bus_id must be a checked bus ID.
bool note_incomplete_flash(const std::string& bus_id);

/// Builds g_ninfo, g_nNics and g_nRavevPorts from the PCI bus, the EPROM tool,
/// lspci, sysfs and the catalogue, showing the adapters on the console as it goes.
int build_NIC_list();
