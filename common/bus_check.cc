// Bus IDs from an answered report: well-formed, present in sysfs, and the device it claims.
#include "common/bus_check.h"

#include <optional>

#include "common/format.h"
#include "common/hex.h"
#include "common/host.h"
#include "common/pci_address.h"

namespace {

std::optional<uint32_t> read_id_file(const std::string& path) {
  std::string text;
  int err = 0;
  if (!host().read_file(path, &text, &err)) return std::nullopt;
  return read_sysfs_id(text);
}

}  // namespace

bool check_bus_id(const std::string& bus_id, const PciIdentity& expected, std::string* err) {
  if (!parse_pci_address(bus_id)) {
    *err = strformat("%s is not a PCI address", bus_id.c_str());
    return false;
  }
  std::string dir = std::string(kSysfsPciDevices) + "/" + bus_id;
  std::optional<uint32_t> vendor = read_id_file(dir + "/vendor");
  std::optional<uint32_t> device = read_id_file(dir + "/device");
  if (!vendor || !device) {
    *err = strformat("no PCI device %s", bus_id.c_str());
    return false;
  }
  if (*vendor != expected.vendor || *device != expected.device) {
    *err = strformat("PCI device %s is %04X:%04X, not %04X:%04X", bus_id.c_str(), *vendor, *device,
                     expected.vendor, expected.device);
    return false;
  }
  std::optional<uint32_t> sub_vendor = read_id_file(dir + "/subsystem_vendor");
  std::optional<uint32_t> sub_device = read_id_file(dir + "/subsystem_device");
  if (!sub_vendor || !sub_device) {
    *err = strformat("PCI device %s shows no card type", bus_id.c_str());
    return false;
  }
  if (*sub_vendor != expected.subsystem_vendor || *sub_device != expected.subsystem_device) {
    *err =
        strformat("PCI device %s is card type %04X:%04X, not %04X:%04X", bus_id.c_str(),
                  *sub_vendor, *sub_device, expected.subsystem_vendor, expected.subsystem_device);
    return false;
  }
  return true;
}
