// Fuzz target: both passes of the answered discovery report reader and its field handling.
#include <cstdlib>
#include <vector>

#include "common/format.h"
#include "common/pci_address.h"
#include "discovery/report_reader.h"
#include "fuzz/fuzz_xml.h"
#include "inventory/viviz_AZA.h"

namespace {

// What the apply run does with each record before it looks anything up.
void check_record(const nic_info& nic, size_t idx) {
  for (int32_t id : {nic.ven_id, nic.dev_id, nic.sub_ven_id, nic.sub_dev_id})
    if (id < 0 || id > 0xFFFF) abort();  // four hexadecimal digits at most
  strformat("%04X-%04X-%04X-%04X-%s", nic.ven_id, nic.dev_id, nic.sub_ven_id, nic.sub_dev_id,
            firmware_id[idx].c_str());
  if (parse_pci_address(nic.pbus_info) && nic.pbus_info.size() > 16) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_xml();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_run_state();
  int count = 0;
  fuzz::Reader first = fuzz::memory_reader(data, size);
  if (!first || count_report_devices(first.get(), &count) != ReportRead::kRead) return 0;
  if (count < 0) abort();

  std::vector<nic_info> records(count);
  if (count > kMaxReportDevices) abort();
  fuzz::Reader second = fuzz::memory_reader(data, size);
  // The same bytes parse the same way twice.
  if (!second || fill_report_devices(second.get(), &records) != ReportRead::kRead) abort();
  if (firmware_id.size() != records.size()) abort();
  for (size_t i = 0; i < records.size(); ++i) check_record(records[i], i);
  return 0;
}
