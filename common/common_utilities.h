// PCI enumeration, sysfs identifiers, and the EPROM tool and lspci queries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Address fields parsed from a bus ID; -1 where the text left a field open ("" or "*").
struct PciAddressFilter {
  int domain = -1;
  int bus = -1;
  int slot = -1;
  int func = -1;
};

/// Lists, in ascending domain, bus, device and function order, the bus ID ("%04x:%02x:%02x.%d")
/// and vendor text of every PCI device that has a function of class *pmatch_pattern, one
/// entry per device. Returns 0 when at least one was listed, 1 (after "NO Interface Found\n"
/// on standard output) when none was.
int get_interface_list(std::vector<std::string>* bus_ids, std::vector<std::string>* vendor_names,
                       const int* pmatch_pattern, int* pif_count);

/// Parses a bus ID into f. Returns null on success, else the reason.
const char* pci_filter_parse_pciid(PciAddressFilter* f, std::string_view str);

/// Reads the vendor, device, subsystem vendor and subsystem device identifiers from sysfs.
/// Returns 0 with all four written, 1 (after a message on standard error) with none written.
int get_pci_info(const std::string& pbus_info, int* ppci_ven, int* ppci_dev, int* ppci_sub_ven,
                 int* ppci_sub_dev);

/// The device path that names an adapter to the EPROM tool:
/// "/sys/bus/pci/devices/" BUSID "/resource0".
std::string eprom_device_path(std::string_view bus_id);
/// The EPROM tool's version query for the adapter at bus ID pif, named by its device path.
/// Returns 0 with a non-empty version text in *ppfw, else 1 (*ppfw then empty, or untouched
/// when no line matched).
int get_firmware_version(const std::string& pif, std::string* ppfw);
/// The card type of the adapter at bus ID pif, from lspci. Returns 0 with *dev_type set, else 1.
int get_card_type(const std::string& pif, std::string* dev_type);

/// Tool output parsers. Each returns false when the line does not hold its key.
/// The version characters ('.', '/', '0'-'9') from index 12 of a "loader file" line, at most 49.
bool parse_version_line(std::string_view line, std::string* version);
/// The four characters after the last colon of a "Subsystem" line; *card_type stays empty
/// when the line holds no such four characters.
bool parse_subsystem_line(std::string_view line, std::string* card_type);

/// The lspci that the card-type query runs: the first executable of /sbin/lspci,
/// /usr/sbin/lspci, /usr/bin/lspci, else "/sbin/lspci".
std::string lspci_path();
