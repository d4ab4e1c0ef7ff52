// The values of the discovery report that are computed rather than copied: bus parts,
// versions and the recommended action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The three parts of a bus ID dddd:bb:dd.f as the report names them.
struct BusParts {
  std::string busnumber;     // dddd:bb
  std::string devicenumber;  // dd
  std::string funcnumber;    // f
};
/// The parts of a bus ID; of a text that is not one, only what stands before its last ':'.
BusParts split_bus_id(std::string_view bus_id);

/// The highest catalogue version of adapter uIdx ("%d.%d.%d"); empty when it has none.
std::string build_XML_FW_item_version(std::string_view pFwtype, uint32_t uIdx);
/// The running version of adapter IdxNic ("%d.%d.%d").
std::string build_XML_FW_item_active_version(std::string_view pFwtype, int32_t IdxNic);
/// "upgrade", "rewrite", "downgrade" or "Nothing"; empty for an image type without "ROM"
/// or an adapter that is not usable.
std::string recommend_XML_FW_action(std::string_view pFwtype, int32_t IdxNic);
