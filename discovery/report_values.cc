// Bus parts, versions and the recommended action of one adapter in the discovery report.
#include "discovery/report_values.h"

#include <algorithm>

#include "common/pci_address.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

BusParts split_bus_id(std::string_view bus_id) {
  if (std::optional<PciAddress> address = parse_pci_address(bus_id))
    return {address->busnumber(), address->devicenumber(), address->funcnumber()};
  // Not an address (the list builder never makes one): keep what stands before the last ':'.
  return {std::string(bus_id.substr(0, std::min(bus_id.rfind(':'), bus_id.size()))), "", ""};
}

std::string build_XML_FW_item_version(std::string_view, uint32_t uIdx) {
  std::vector<std::string> rows = sorted_version_list(g_ninfo[uIdx]);
  return rows.empty() ? "" : rows.back();
}

std::string build_XML_FW_item_active_version(std::string_view, int32_t IdxNic) {
  return version_text(installed_version(g_ninfo[IdxNic]));
}

std::string recommend_XML_FW_action(std::string_view pFwtype, int32_t IdxNic) {
  const nic_info& nic = g_ninfo[IdxNic];
  if (pFwtype.find("ROM") == std::string_view::npos || !(nic.flags & kNicUsable)) return "";
  return offered_action(nic);
}
