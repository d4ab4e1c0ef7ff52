// Bus IDs from an answered report: well-formed, present in sysfs, and the device it claims.
#include "discovery/bus_check.h"

#include <cctype>

#include "common/format.h"
#include "common/host.h"

namespace {

// Bounds the domain, the part before the first colon, to 8 hex digits.
constexpr size_t kMaxDomainDigits = 8;

bool all_hex(std::string_view text) {
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  // An empty text is not hex, so an empty field fails.
  return !text.empty();
}

// Reads a sysfs identifier file such as "0x8086\n"; false when it is not one.
bool read_id_file(const std::string& path, uint32_t* id) {
  std::string text;
  int err = 0;
  if (!host().read_file(path, &text, &err)) return false;
  while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Trailing whitespace such as the final newline has already been stripped; the "0x" prefix is
  // optional, so both "0x8086" and "8086" give 0x8086.
  std::string_view digits = text;
  if (digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X") digits.remove_prefix(2);
  // At most 8 hex digits, so the value fits in uint32_t before std::stoul is called.
  if (!all_hex(digits) || digits.size() > 8) return false;
  *id = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
  return true;
}

}  // namespace

// Accepts "domain:bb:dd.f". For example "0000:3b:00.1" has its colon at 4 and rest "3b:00.1" (7
// chars, ':' at 2, '.' at 5), device 00 ≤ 0x1f and function '1', so it passes; "03:00.0" splits as
// domain "03" and rest "00.0", which has size 4 and fails.
bool is_pci_address(std::string_view bus_id) {
  size_t colon = bus_id.find(':');
  if (colon == std::string_view::npos || colon > kMaxDomainDigits) return false;
  std::string_view domain = bus_id.substr(0, colon);
  std::string_view rest = bus_id.substr(colon + 1);  // bb:dd.f
  if (!all_hex(domain) || rest.size() != 7 || rest[2] != ':' || rest[5] != '.') return false;
  std::string_view bus = rest.substr(0, 2), device = rest.substr(3, 2);
  char function = rest[6];
  return all_hex(bus) && all_hex(device) && std::stoi(std::string(device), nullptr, 16) <= 0x1f &&
         function >= '0' && function <= '7';
}

// Returns an empty string when the bus ID is accepted, otherwise the first failure in order: its
// form, then both id files under sysfs, then the vendor and device values themselves.
std::string refuse_bus_id(const std::string& bus_id, int32_t ven_id, int32_t dev_id) {
  if (!is_pci_address(bus_id)) return strformat("%s is not a PCI address", bus_id.c_str());
  std::string dir = std::string(kSysfsPciDevices) + "/" + bus_id;
  uint32_t vendor = 0, device = 0;
  if (!read_id_file(dir + "/vendor", &vendor) || !read_id_file(dir + "/device", &device))
    return strformat("no PCI device %s", bus_id.c_str());
  // The ids are compared as uint32_t, so a report value is matched by its bit pattern.
  if (vendor != static_cast<uint32_t>(ven_id) || device != static_cast<uint32_t>(dev_id))
    return strformat("PCI device %s is %04X:%04X, not %04X:%04X", bus_id.c_str(), vendor, device,
                     ven_id, dev_id);
  return "";
}
