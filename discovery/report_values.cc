// Bus parts, versions and the recommended action of one adapter in the discovery report.
#include "discovery/report_values.h"

#include <algorithm>

#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// One token as strtok finds it: delimiters before it are skipped, the one after it consumed.
std::string next_token(std::string_view text, size_t* pos, char delimiter) {
  size_t start = text.find_first_not_of(delimiter, *pos);
  if (start == std::string_view::npos) {
    *pos = text.size();
    return "";
  }
  size_t end = std::min(text.find(delimiter, start), text.size());
  *pos = end < text.size() ? end + 1 : end;
  return std::string(text.substr(start, end - start));
}

}  // namespace

BusParts split_bus_id(std::string_view bus_id) {
  BusParts parts;
  parts.busnumber = std::string(bus_id.substr(0, std::min(bus_id.rfind(':'), bus_id.size())));
  size_t pos = 0;
  next_token(bus_id, &pos, ':');
  next_token(bus_id, &pos, ':');
  parts.devicenumber = next_token(bus_id, &pos, '.');
  size_t dot = bus_id.rfind('.');
  if (dot != std::string_view::npos) parts.funcnumber = std::string(bus_id.substr(dot + 1));
  return parts;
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
  VersionTriple running = installed_version(nic);
  bool newer = false, equal = false;
  for (const OfferedFirmware& entry : nic.offered) {
    newer = newer || entry.version > running;
    equal = equal || entry.version == running;
  }
  if (newer) return "upgrade";
  if (equal) return "rewrite";
  if (!nic.offered.empty()) return "downgrade";
  return "Nothing";
}
