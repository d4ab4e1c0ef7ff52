// The apply run: two passes over the report, then per device a catalogue lookup, the
// bus ID check and the flash.
#include "discovery/apply.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/bus_check.h"
#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "discovery/report_reader.h"
#include "inventory/catalog.h"
#include "inventory/nic_list.h"
#include "inventory/run_config.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/flash.h"
#include "update/flash_history.h"
#include "update/flash_plan.h"
#include "update/image_check.h"
#include "update/run_outcome.h"

namespace {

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

// The legacy record's reason for a flash that failed: the tool's and the check's texts as
// they always were, the cause itself for a plan refused before any write.
std::string record_reason(const FlashResult& flash) {
  if (flash.status == kFlashCheckFailed) return "version check failed";
  if (flash.refused) return flash.error;
  return strformat("tool run failed (status %d)", flash.status);
}

// Takes the device's catalogue entries and, when the report selects it, flashes it with the
// plan they give; its outcome is added to the run's.
FlashResult apply_device(int idx, CatalogueMatches& catalogue, RunOutcome& outcome) {
  nic_info& nic = g_ninfo[idx];
  nic.dev_type = firmware_id[idx];
  // Taken, so that each device's entries are freed once its offers are made of them.
  std::vector<XMLFW_INFO> entries = std::move(catalogue.entries[idx]);
  nic.offered = offered_firmware(entries);
  bool selected = nic.flags & kNicSelected;
  AdapterOutcome& device = outcome.adapters.emplace_back(adapter_outcome(
      nic, nic.dev_type, version_text(installed_version(nic)), AdapterResult::kSkipped));
  if (!selected) device.action = "none";  // the deployment manager answered no
  if (selected && !g_run.selects(nic.pbus_info)) {
    device.error = "not selected";
    return {};
  }
  if (entries.empty()) {
    device.error = "no matching catalogue entry";
    if (selected) device.result = AdapterResult::kFailed;
    return FlashResult::refusal(*device.error);
  }
  FlashPlan plan = plan_flash(nic);
  plan.warn_if_incomplete = true;
  plan.query_running_version = true;
  if (!selected) return {};
  outcome_plan(device, plan);
  time_t started = host().now();
  record_flash(device, started, HistoryMark::kStart);
  FlashResult flash = write_firmware(plan, nic.pcurrent_mac);
  if (flash.installed) device.installed = flash.installed;
  outcome_flashed(device, flash, host().now() - started);
  record_flash(device, started, HistoryMark::kEnd);
  return flash;
}

// A signal arrived while a device was being written: that device was finished, the
// devices after it are not reached.
void stop_on_interrupt(int signo, size_t first_not_reached, RunOutcome& outcome) {
  outcome.signal = signo;
  std::string not_reached;
  for (size_t i = first_not_reached; i < g_ninfo.size(); ++i) {
    not_reached += (not_reached.empty() ? "" : ", ") + g_ninfo[i].pinterfacename;
    outcome.adapters.push_back(adapter_outcome(g_ninfo[i], firmware_id[i],
                                               version_text(installed_version(g_ninfo[i])),
                                               AdapterResult::kNotReached));
  }
  log_error(
      strformat("read_discovery_report: interrupted by signal %d (%s); devices not "
                "reached: %s\n",
                signo, strsignal(signo), not_reached.empty() ? "none" : not_reached.c_str()));
}

// A report that selects more devices than this host has PCI functions was not answered for
// this host; it is refused before any lookup, with the reason, or an empty text.
std::string too_many_selected() {
  size_t selected = 0;
  for (const nic_info& nic : g_ninfo)
    if (nic.flags & kNicSelected) ++selected;
  if (selected == 0) return "";
  size_t functions = host().pci_functions().size();
  if (selected <= functions) return "";
  return strformat("selects %zu devices, more than the %zu PCI functions of this host", selected,
                   functions);
}

// --device names devices by bus ID: each must be one the answered report names.
bool report_names_devices(RunOutcome& outcome) {
  for (const std::string& bus_id : g_run.devices) {
    bool named = std::any_of(g_ninfo.begin(), g_ninfo.end(),
                             [&](const nic_info& nic) { return nic.pbus_info == bus_id; });
    if (named) continue;
    std::string why = "--device " + bus_id + " names no Ravev adapter of the answered report";
    output().err("zomek: " + why + "\n");
    outcome.stop_with(RunStop::kSetupError, why);
    return false;
  }
  return true;
}

}  // namespace

RunOutcome read_discovery_report() {
  RunOutcome outcome;
  if (!read_report(g_XMLDiscoveryReport)) {
    outcome.stop_with(RunStop::kReportUnreadable,
                      "cannot read the answered report " + g_XMLDiscoveryReport);
    return outcome;
  }
  if (std::string why = too_many_selected(); !why.empty()) {
    std::string record = strformat("read_discovery_report: %s refused: %s\n",
                                   g_XMLDiscoveryReport.c_str(), why.c_str());
    output().err(record);
    log_error(record);
    outcome.stop_with(RunStop::kReportUnreadable,
                      "the answered report is unusable: " + g_XMLDiscoveryReport + " " + why);
    return outcome;
  }

  size_t devices = g_ninfo.size();
  if (!report_names_devices(outcome)) return outcome;
  std::optional<CatalogueMatches> catalogue;
  if (devices > 0 && !(catalogue = read_catalogue())) {
    outcome.stop_with(RunStop::kSetupError, "the catalogue cannot be read");
    return outcome;
  }
  if (catalogue && catalogue->unparsable) outcome.catalogue_error = unparsable_catalogue_reason();
  if (catalogue) output().err(catalogue->complaints);  // once for the run's one read
  size_t failed = 0;
  for (size_t idx = 0; idx < devices; ++idx) {
    FlashResult flash = apply_device(static_cast<int>(idx), *catalogue, outcome);
    if (!flash.ok()) {
      ++failed;
      // A device the report does not select still counts, but was never to be flashed.
      if (g_ninfo[idx].flags & kNicSelected)
        log_error(strformat("read_discovery_report: %s not flashed: %s\n",
                            g_ninfo[idx].pinterfacename.c_str(), record_reason(flash).c_str()));
    }
    if (flash.signal) {
      stop_on_interrupt(flash.signal, idx + 1, outcome);
      return outcome;
    }
  }
  if (failed >= devices) log_error("read_discovery_report: Error at read_NIC_FW_xml_file\n");
  // Not "everything asked was flashed": nothing was asked.
  if (devices == 0)
    outcome.stop_with(RunStop::kReportUnreadable, "the answered report is unusable: " +
                                                      g_XMLDiscoveryReport + " names no device");
  return outcome;
}
