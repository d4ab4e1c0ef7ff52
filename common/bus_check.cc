// Bus IDs from an answered report: well-formed, present in sysfs, and the device it claims.
#include "common/bus_check.h"

#include <optional>

#include "common/format.h"
#include "common/hex.h"
#include "common/host.h"
#include "common/pci_address.h"

namespace {

// Gives nothing when the file cannot be read or its text is not an identifier read_sysfs_id
// accepts; the read's error code is dropped.
std::optional<uint32_t> read_id_file(const std::string& path) {
  std::string text;
  int err = 0;
  if (!host().read_file(path, &text, &err)) return std::nullopt;
  return read_sysfs_id(text);
}

}  // namespace

bool check_bus_id(const std::string& bus_id, int32_t ven_id, int32_t dev_id, std::string* err) {
  // The address is parsed before any path is built, so a text such as "0000:05:00.0/../../06:00.0"
  // is refused before it can become part of a sysfs path.
  if (!parse_pci_address(bus_id)) {
    *err = strformat("%s is not a PCI address", bus_id.c_str());
    return false;
  }
  std::string dir = std::string(kSysfsPciDevices) + "/" + bus_id;
  std::optional<uint32_t> vendor = read_id_file(dir + "/vendor");
  std::optional<uint32_t> device = read_id_file(dir + "/device");
  // A missing directory and an unreadable identifier give the same "no PCI device" reason.
  if (!vendor || !device) {
    *err = strformat("no PCI device %s", bus_id.c_str());
    return false;
  }
  // The signed expected IDs are compared as unsigned, and the message prints both pairs as four
  // upper-case hex digits.
  if (*vendor != static_cast<uint32_t>(ven_id) || *device != static_cast<uint32_t>(dev_id)) {
    *err = strformat("PCI device %s is %04X:%04X, not %04X:%04X", bus_id.c_str(), *vendor, *device,
                     ven_id, dev_id);
    return false;
  }
  return true;
}
