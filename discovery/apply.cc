// The apply run: two passes over the report, then per device a catalogue lookup, the
// bus ID check and the flash.
#include "discovery/apply.h"

#include <string>
#include <vector>

#include "common/format.h"
#include "discovery/bus_check.h"
#include "discovery/image_choice.h"
#include "discovery/report_reader.h"
#include "front/console.h"
#include "inventory/catalog.h"
#include "inventory/versions.h"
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
void take_catalogue_entries(nic_info* nic, const std::vector<XMLFW_INFO>& entries) {
  std::string product_id = nic->pxmlName.empty() ? "" : nic->pxmlName[0];
  nic->fw_count = static_cast<int>(entries.size());
  nic->uFwROMmaj.clear(), nic->uFwROMmin.clear(), nic->uFwROMrel.clear();
  nic->pxmlName.clear(), nic->pxmlFwImage.clear(), nic->pxmlFwImage2.clear();
  for (const XMLFW_INFO& entry : entries) {
    VersionTriple v = parse_version(entry.pxmlRom);
    nic->uFwROMmaj.push_back(v.major);
    nic->uFwROMmin.push_back(v.minor);
    nic->uFwROMrel.push_back(v.release);
    nic->pxmlName.push_back(entry.pxmlName);
    nic->pxmlFwImage.push_back(entry.pxmlFwImage);
    nic->pxmlFwImage2.push_back(entry.pxmlFwImage2);
  }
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
  take_catalogue_entries(&nic, entries);
  if (!(nic.flags & kNicSelected)) return {};
  if (nic.pxmlFwImage[0].empty() || nic.pxmlFwImageIOPA2.empty())
    return {false, "image name missing"};
  std::string refusal = refuse_bus_id(nic.pbus_info, nic.ven_id, nic.dev_id);
  if (!refusal.empty()) return {false, strformat("bus ID refused (%s)", refusal.c_str())};
  int status = do_update_firmware(static_cast<uint32_t>(idx));
  if (status != 0) return {false, strformat("tool run failed (status %d)", status)};
  return {};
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
    if (outcome.failure.empty()) continue;
    ++failed;
    selected_not_flashed = selected_not_flashed || (g_ninfo[idx].flags & kNicSelected);
    log_error(strformat("read_discovery_report: %s not flashed: %s\n",
                        g_ninfo[idx].pinterfacename.c_str(), outcome.failure.c_str()));
  }
  if (failed >= devices) {
    log_error("read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  return selected_not_flashed ? 2 : 0;
}
