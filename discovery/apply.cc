// The apply run: two passes over the report, then per device a catalogue lookup, the
// bus ID check and the flash.
#include "discovery/apply.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "discovery/bus_check.h"
#include "discovery/image_choice.h"
#include "discovery/report_reader.h"
#include "front/console.h"
#include "inventory/catalog.h"
#include "inventory/nic_list.h"
#include "inventory/viviz_AZA.h"
#include "update/flash.h"
#include "update/run_lock.h"

namespace {

// What became of one device; a non-empty failure is the reason it did not succeed.
struct DeviceOutcome {
  bool catalogue_unreadable = false;
  std::string failure;
};

void log_error(const std::string& text) { log_fwupg_event(pfwupg_fout, kTagError, text); }

bool read_report(const std::string& path) {
  int count = 0;
  ReportRead result = count_report_devices(path, &count);
  if (result == ReportRead::kRead) {
    g_ninfo.assign(count, nic_info{});
    result = fill_report_devices(path, &g_ninfo);
  }
  if (result == ReportRead::kOpenFailed)
    log_error(strformat("read_discovery_report: Failed to open %s\n", path.c_str()));
  if (result == ReportRead::kParseFailed)
    log_error(strformat("read_discovery_report: Failed to parse %s\n", path.c_str()));
  return result == ReportRead::kRead;
}

// The record takes the matching catalogue entries; entry 0 of pxmlFwImage names the image
// to write, as the flashing step expects on this path.
void take_chosen_entries(nic_info* nic, const std::vector<XMLFW_INFO>& entries) {
  std::string product_id = nic->pxmlName.empty() ? "" : nic->pxmlName[0];
  nic->uFwROMmaj.clear(), nic->uFwROMmin.clear(), nic->uFwROMrel.clear();
  nic->pxmlName.clear(), nic->pxmlFwImage.clear(), nic->pxmlFwImage2.clear();
  take_catalogue_entries(*nic, entries);
  nic->pxmlName[0] = product_id;
  ImageChoice choice = choose_image(entries);
  nic->pxmlFwImage[0] = choice.main;
  nic->pxmlFwImage2[0] = choice.second;
  nic->pxmlFwImageIOPA2 = choice.second;
  nic->pxmlFwImageIOPA3 = choice.third;
  nic->pFwPath = choice.main;
}

DeviceOutcome apply_device(int idx) {
  nic_info& nic = g_ninfo[idx];
  std::string key = strformat("%04X-%04X-%04X-%04X-%s", nic.ven_id, nic.dev_id, nic.sub_ven_id,
                              nic.sub_dev_id, firmware_id[idx].c_str());
  sub_dev_id_new = strformat("%04X", nic.sub_dev_id);
  sub_ven_id_new = strformat("%04X", nic.sub_ven_id);
  std::vector<XMLFW_INFO> entries;
  int found = read_NIC_FW_xml_file(key, &entries);
  if (found == kCatalogueUnreadable) return {true, ""};
  if (found != 1) return {false, "no matching catalogue entry"};
  take_chosen_entries(&nic, entries);
  if (!(nic.flags & kNicSelected)) return {};
  if (nic.pxmlFwImage[0].empty() || nic.pxmlFwImageIOPA2.empty())
    return {false, "image name missing"};
  std::string refusal;
  if (!check_bus_id(nic.pbus_info, nic.ven_id, nic.dev_id, &refusal))
    return {false, strformat("bus ID refused (%s)", refusal.c_str())};
  int status = do_update_firmware(static_cast<uint32_t>(idx));
  if (status != 0) return {false, strformat("tool run failed (status %d)", status)};
  return {};
}

// A signal arrived while a device was being written: that device was finished, the
// devices after it are not reached, and the run ends with status 2.
int stop_on_interrupt(int first_not_reached) {
  std::string not_reached;
  for (size_t i = first_not_reached; i < g_ninfo.size(); ++i)
    not_reached += (not_reached.empty() ? "" : ", ") + g_ninfo[i].pinterfacename;
  log_error(
      strformat("read_discovery_report: interrupted by signal %d (%s); devices not "
                "reached: %s\n",
                g_iInterruptSignal, strsignal(g_iInterruptSignal),
                not_reached.empty() ? "none" : not_reached.c_str()));
  return 2;
}

}  // namespace

int32_t read_discovery_report() {
  silent = 2;
  if (!open_event_log() || !take_flash_lock()) return 1;
  if (!read_report(g_XMLDiscoveryReport)) return 2;
  read_discovery = 1;

  int devices = static_cast<int>(g_ninfo.size());
  int failed = 0;
  bool selected_not_flashed = false;
  for (int idx = 0; idx < devices; ++idx) {
    nic_count = idx;
    DeviceOutcome outcome = apply_device(idx);
    if (outcome.catalogue_unreadable) return 1;
    if (!outcome.failure.empty()) {
      ++failed;
      selected_not_flashed = selected_not_flashed || (g_ninfo[idx].flags & kNicSelected);
      log_error(strformat("read_discovery_report: %s not flashed: %s\n",
                          g_ninfo[idx].pinterfacename.c_str(), outcome.failure.c_str()));
    }
    if (g_iInterruptSignal) return stop_on_interrupt(idx + 1);
  }
  if (failed >= devices) {
    log_error("read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  return selected_not_flashed ? 2 : 0;
}
