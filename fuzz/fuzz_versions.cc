// Fuzz target: version texts, hexadecimal digits and the order of an adapter's version list.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// Each input line is one catalogue "rom" value of the same adapter.
nic_info adapter_from_lines(std::string_view text) {
  nic_info nic;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    VersionTriple v = parse_version(text.substr(0, end));
    nic.offered.emplace_back().version = v;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return nic;
}

void check_sorted_list(const nic_info& nic) {
  std::vector<std::string> rows = sorted_version_list(nic);
  if (rows.size() != nic.offered.size()) abort();
  std::vector<std::string> expected;
  for (const OfferedFirmware& entry : nic.offered) expected.push_back(version_text(entry.version));
  std::vector<std::string> a = rows, b = expected;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) abort();  // the sort only reorders
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t major, minor, release;
  parseversions(text, &major, &minor, &release);
  VersionTriple whole = parse_version(text);
  if (whole != VersionTriple{major, minor, release}) abort();
  version_text(whole);
  hexadecimalToDecimal(text);
  check_sorted_list(adapter_from_lines(text));
  return 0;
}
