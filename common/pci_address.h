// A PCI function's address and its bus ID text "dddd:bb:dd.f": parsed, formatted, and cut into
// the discovery report's bus number, device number and function number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PciAddress {
  uint32_t domain = 0;
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t function = 0;

  /// "%04x:%02x:%02x.%d": the bus ID, and the function's directory name in sysfs.
  std::string text() const;
  /// The report's parts, which joined as busnumber:devicenumber.funcnumber give text().
  std::string busnumber() const;     // "%04x:%02x", domain and bus
  std::string devicenumber() const;  // "%02x"
  std::string funcnumber() const;    // "%d"
};

/// The fields of an address text as written: the domain before the first ':', the bus between
/// the first and second ':', the device between the last ':' and the first '.', the function
/// after that '.'. Any field may be empty.
struct PciAddressFields {
  std::string_view domain;
  std::string_view bus;
  std::string_view device;
  std::string_view function;
};

/// Cuts text into its fields; nothing when it has fewer than two ':' or no '.' after the last.
std::optional<PciAddressFields> split_pci_address(std::string_view text,
                                                  std::string* err = nullptr);

/// A bus ID and nothing else: a domain of 1 to 8 hexadecimal digits, a bus of 2, a device of 2
/// up to 1f, and a function digit from 0 to 7.
std::optional<PciAddress> parse_pci_address(std::string_view text, std::string* err = nullptr);
