// The apply run: two passes over the report, then per device a catalogue lookup, the
// bus ID check and the flash.
#include "discovery/apply.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "discovery/bus_check.h"
#include "discovery/report_reader.h"
#include "front/console.h"
#include "inventory/catalog.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/flash.h"
#include "update/flash_plan.h"
#include "update/image_check.h"
#include "update/run_outcome.h"

namespace {

// What became of one device; a non-empty failure is the reason it did not succeed.
struct DeviceOutcome {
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
    log_error(
        strformat("read_discovery_report: Failed to open %s\n", escape_controls(path).c_str()));
  if (result == ReportRead::kParseFailed)
    log_error(
        strformat("read_discovery_report: Failed to parse %s\n", escape_controls(path).c_str()));
  return result == ReportRead::kRead;
}

// The catalogue read once for every device of the report; nullopt (logged) when it cannot
// be opened.
std::optional<CatalogueMatches> read_catalogue() {
  std::string err;
  xmlTextReaderPtr reader = open_catalogue(&err);
  if (!reader) {
    log_error(err);
    return std::nullopt;
  }
  std::vector<CatalogueKey> keys;
  for (size_t idx = 0; idx < g_ninfo.size(); ++idx) {
    const nic_info& nic = g_ninfo[idx];
    keys.push_back(
        catalogue_key(nic.ven_id, nic.dev_id, nic.sub_ven_id, nic.sub_dev_id, firmware_id[idx]));
  }
  CatalogueMatches matches = match_catalogue_keeping_complaints(reader, keys);
  close_xml_reader(reader);
  return matches;
}

// Takes the device's catalogue entries (showing the parser's complaints, as a lookup of its
// own would) and, when it is selected, flashes it with the plan they give.
DeviceOutcome apply_device(int idx, const CatalogueMatches& catalogue) {
  nic_info& nic = g_ninfo[idx];
  output().err(catalogue.complaints);
  const std::vector<XMLFW_INFO>& entries = catalogue.entries[idx];
  if (entries.empty()) return {"no matching catalogue entry"};
  nic.offered = offered_firmware(entries);
  FlashPlan plan = plan_flash(nic.pbus_info, nic.offered);
  plan.card_type = firmware_id[idx];
  plan.running_version = version_text(installed_version(nic));
  nic.pFwPath = plan.main_image;
  if (!(nic.flags & kNicSelected)) return {};
  if (plan.main_image.empty() || plan.second_image.empty()) return {"image name missing"};
  std::string refusal;
  if (!images_fit_to_write(plan, &refusal)) return {refusal};
  if (!check_bus_id(nic.pbus_info, nic.ven_id, nic.dev_id, &refusal))
    return {strformat("bus ID refused (%s)", refusal.c_str())};
  note_incomplete_flash(nic);
  int status = write_firmware(plan, nic.pcurrent_mac);
  if (status == kFlashCheckFailed) return {"version check failed"};
  if (status != 0) return {strformat("tool run failed (status %d)", status)};
  return {};
}

// Adds the device to the run's outcome: skipped when the report does not select it, else
// flashed or failed.
void record_device(int idx, time_t started, bool wrote, const std::string& failure) {
  const nic_info& nic = g_ninfo[idx];
  AdapterOutcome& device = outcome_add(nic, firmware_id[idx], version_text(installed_version(nic)),
                                       AdapterResult::kSkipped);
  if (!failure.empty()) device.error = failure;
  if (!(nic.flags & kNicSelected)) return;
  if (!nic.offered.empty()) outcome_plan(device, plan_flash(nic.pbus_info, nic.offered));
  device.result = failure.empty() ? AdapterResult::kFlashed : AdapterResult::kFailed;
  device.wrote = wrote;
  device.started = started;
  device.seconds = host().now() - started;
}

// A signal arrived while a device was being written: that device was finished, the
// devices after it are not reached, and the run ends with status 2.
int stop_on_interrupt(int first_not_reached) {
  g_outcome.signal = g_iInterruptSignal;
  std::string not_reached;
  for (size_t i = first_not_reached; i < g_ninfo.size(); ++i) {
    not_reached += (not_reached.empty() ? "" : ", ") + escape_controls(g_ninfo[i].pinterfacename);
    outcome_add(g_ninfo[i], firmware_id[i], version_text(installed_version(g_ninfo[i])),
                AdapterResult::kNotReached);
  }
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
  if (!read_report(g_XMLDiscoveryReport)) {
    outcome_stop(RunStop::kSetupError, "cannot read the answered report " + g_XMLDiscoveryReport);
    return 2;
  }

  int devices = static_cast<int>(g_ninfo.size());
  std::optional<CatalogueMatches> catalogue;
  if (devices > 0 && !(catalogue = read_catalogue())) {
    outcome_stop(RunStop::kSetupError, "the catalogue cannot be read");
    return 1;
  }
  int failed = 0;
  bool selected_not_flashed = false;
  for (int idx = 0; idx < devices; ++idx) {
    time_t started = host().now();
    outcome_watch_writes();
    DeviceOutcome outcome = apply_device(idx, *catalogue);
    bool wrote = outcome_watched_write();
    record_device(idx, started, wrote, outcome.failure);
    if (!outcome.failure.empty()) {
      ++failed;
      // A device the report does not select still counts, but was never to be flashed.
      if (g_ninfo[idx].flags & kNicSelected) {
        selected_not_flashed = true;
        log_error(strformat("read_discovery_report: %s not flashed: %s\n",
                            escape_controls(g_ninfo[idx].pinterfacename).c_str(),
                            escape_controls(outcome.failure).c_str()));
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
