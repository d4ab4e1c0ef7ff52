// Fuzz target: the firmware catalogue reader on an arbitrary document.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_xml.h"
#include "inventory/catalog.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/flash_plan.h"

namespace {

constexpr const char* kKey = "8086-24F0-8086-2628-2628";

bool same_hex(const std::string& value, const char* expected) {
  return strcasecmp(value.c_str(), expected) == 0;
}

// Every entry handed back must carry the identity it was matched on.
void check_entry(const XMLFW_INFO& e) {
  if (!same_hex(e.pxmlVenId, "8086") || !same_hex(e.pxmlDevId, "24F0") ||
      !same_hex(e.pxmlPSID, "2628") || e.pxmlSubVenId != "8086" || e.pxmlSubDevId != "2628")
    abort();
  parse_version(e.pxmlRom);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_xml();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_run_state();
  fuzz::Reader reader = fuzz::memory_reader(data, size);
  if (!reader) return 0;
  std::vector<XMLFW_INFO> entries;
  read_catalogue_entries(reader.get(), parse_catalogue_key(kKey), &entries);
  for (const XMLFW_INFO& e : entries) check_entry(e);
  // The choice of the image to write among the entries found.
  if (entries.empty()) return 0;
  nic_info nic;
  nic.pbus_info = "0000:05:00.0";
  nic.offered = offered_firmware(entries);
  if (plan_flash(nic).entry >= entries.size()) abort();
  return 0;
}
