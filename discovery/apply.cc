// The apply run: two passes over the report, then per device a catalogue lookup, the
// bus ID check and the flash.
#include "discovery/apply.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "discovery/bus_check.h"
#include "discovery/report_reader.h"
#include "front/console.h"
#include "inventory/catalog.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/flash.h"
#include "update/flash_plan.h"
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
  std::string why;
  ReportRead result = count_report_devices(path, &count, &why);
  if (result == ReportRead::kRead) {
    g_ninfo.assign(count, nic_info{});
    result = fill_report_devices(path, &g_ninfo, &why);
  }
  if (!why.empty())
    log_error(strformat("read_discovery_report: %s refused: %s\n", path.c_str(), why.c_str()));
  if (result == ReportRead::kOpenFailed)
    log_error(strformat("read_discovery_report: Failed to open %s\n", path.c_str()));
  if (result == ReportRead::kParseFailed)
    log_error(strformat("read_discovery_report: Failed to parse %s\n", path.c_str()));
  return result == ReportRead::kRead;
}

// Looks the device up in the catalogue and, when it is selected, flashes it with the plan
// its entries give.
DeviceOutcome apply_device(int idx) {
  nic_info& nic = g_ninfo[idx];
  std::string err;
  std::optional<std::vector<XMLFW_INFO>> entries = find_catalogue_entries(
      catalogue_key(nic.ven_id, nic.dev_id, nic.sub_ven_id, nic.sub_dev_id, firmware_id[idx]),
      &err);
  if (!entries) {
    log_error(err);
    return {true, ""};
  }
  if (entries->empty()) return {false, "no matching catalogue entry"};
  nic.offered = offered_firmware(*entries);
  FlashPlan plan = plan_flash(nic.pbus_info, nic.offered);
  plan.card_type = firmware_id[idx];
  plan.running_version = version_text(installed_version(nic));
  nic.pFwPath = plan.main_image;
  if (!(nic.flags & kNicSelected)) return {};
  if (plan.main_image.empty() || plan.second_image.empty()) return {false, "image name missing"};
  std::string refusal;
  if (!check_bus_id(nic.pbus_info, nic.ven_id, nic.dev_id, &refusal))
    return {false, strformat("bus ID refused (%s)", refusal.c_str())};
  int status = write_firmware(plan, nic.pcurrent_mac);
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

  int devices = static_cast<int>(g_ninfo.size());
  int failed = 0;
  bool selected_not_flashed = false;
  for (int idx = 0; idx < devices; ++idx) {
    DeviceOutcome outcome = apply_device(idx);
    if (outcome.catalogue_unreadable) return 1;
    if (!outcome.failure.empty()) {
      ++failed;
      // A device the report does not select still counts, but was never to be flashed.
      if (g_ninfo[idx].flags & kNicSelected) {
        selected_not_flashed = true;
        log_error(strformat("read_discovery_report: %s not flashed: %s\n",
                            g_ninfo[idx].pinterfacename.c_str(), outcome.failure.c_str()));
      }
    }
    if (g_iInterruptSignal) return stop_on_interrupt(idx + 1);
  }
  if (failed >= devices) {
    log_error("read_discovery_report: Error at read_NIC_FW_xml_file\n");
    return 2;
  }
  return selected_not_flashed ? 2 : 0;
}
