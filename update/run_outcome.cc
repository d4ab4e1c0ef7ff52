// The run's outcome.
#include "update/run_outcome.h"

#include <algorithm>

#include "common/format.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "update/flash.h"
#include "update/flash_plan.h"

namespace {

// Orders the adapter's offered entries by version, lowest first, keeping catalogue order among
// equal versions, and returns their rom texts.
std::vector<std::string> offered_versions(const nic_info& nic) {
  std::vector<const OfferedFirmware*> entries;
  for (const OfferedFirmware& entry : nic.offered) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->version < b->version; });
  std::vector<std::string> texts;
  for (const OfferedFirmware* entry : entries) texts.push_back(entry->rom);
  return texts;
}

}  // namespace

bool RunOutcome::changed() const {
  // Also true when a flash failed after an image reached the adapter, since wrote is set then too.
  return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a.wrote; });
}

bool RunOutcome::any(AdapterResult result) const {
  return std::any_of(adapters.begin(), adapters.end(),
                     [result](const AdapterOutcome& a) { return a.result == result; });
}

bool RunOutcome::every_adapter_unasked() const {
  // An empty adapter list gives false, so a run that found no adapters is not reported as all up
  // to date.
  return !adapters.empty() && std::all_of(adapters.begin(), adapters.end(),
                                          [](const AdapterOutcome& a) { return a.unasked; });
}

void RunOutcome::stop_with(RunStop why, const std::string& reason) {
  // Later stops are ignored, so the first reason stays.
  if (stop != RunStop::kNone) return;
  stop = why;
  stop_reason = reason;
}

RunOutcome outcome_of_list(int list_result) {
  RunOutcome outcome;
  // A fatal list or no Ravev adapter stops the run with no adapters at all.
  if (list_result == kListFatal) {
    outcome.stop_with(RunStop::kSetupError,
                      "the catalogue or an adapter's sysfs identifiers cannot be read");
    return outcome;
  }
  if (list_result == kListNoRavev) {
    outcome.stop_with(RunStop::kNoRavev, "no Ravev adapter on this host");
    return outcome;
  }
  // No usable adapter sets the stop directly, leaving stop_reason empty, and still goes on to list
  // the adapters.
  if (list_result == kListNoneUsable) outcome.stop = RunStop::kNoneUsable;
  outcome.catalogue_error = list_catalogue_failure();
  // Adapters keep g_ninfo's order; those with no bus ID are left out.
  for (const nic_info& nic : g_ninfo) {
    if (!listed_in_outcome(nic)) continue;
    bool usable = nic.flags & kNicUsable;
    // A usable adapter carries its firmware version and waits as not reached; any other has no
    // version and is unusable.
    outcome.adapters.push_back(
        adapter_outcome(nic, nic.dev_type, usable ? std::optional(nic.pfirmware_ver) : std::nullopt,
                        usable ? AdapterResult::kNotReached : AdapterResult::kUnusable));
  }
  return outcome;
}

bool listed_in_outcome(const nic_info& nic) { return !nic.pbus_info.empty(); }

AdapterOutcome adapter_outcome(const nic_info& nic, std::string_view card_type,
                               std::optional<std::string> installed, AdapterResult result) {
  AdapterOutcome adapter;
  adapter.bus_id = nic.pbus_info;
  // The PCI identifiers count as known for every result except kUnusable.
  adapter.identity_known = result != AdapterResult::kUnusable;
  adapter.vendor = nic.ven_id;
  adapter.device = nic.dev_id;
  adapter.subsystem_vendor = nic.sub_ven_id;
  adapter.subsystem_device = nic.sub_dev_id;
  adapter.card_type = card_type;
  // The name comes from the first offered entry in catalogue order, before sorting.
  if (!nic.offered.empty()) adapter.name = nic.offered[0].name;
  adapter.installed = std::move(installed);
  adapter.offered = offered_versions(nic);
  std::string action = offered_action(nic);
  // offered_action's "Nothing" and an empty action both become "none".
  adapter.action = action == "Nothing" || action.empty() ? "none" : action;
  adapter.result = result;
  adapter.incomplete = nic.flags & kNicIncomplete;
  if (result == AdapterResult::kUnusable)
    adapter.error = "the firmware version or card type could not be read";
  return adapter;
}

void outcome_plan(AdapterOutcome& adapter, const FlashPlan& plan) {
  adapter.target = plan.rom;
  // Always a pair, main image first; summary_record prints both.
  adapter.images = {plan.main_image, plan.second_image};
}

namespace {

const char* failed_step(const FlashResult& flash) {
  if (flash.refused) return "prepare";
  if (flash.status == kFlashCheckFailed) return "check";
  // A refused plan failed at prepare and a failed check at check. Otherwise, whether an image was
  // written picks -b over -o.
  return flash.wrote ? "-b" : "-o";
}

}  // namespace

void outcome_flashed(AdapterOutcome& adapter, const FlashResult& flash, time_t seconds) {
  adapter.wrote = flash.wrote;
  adapter.seconds = seconds;
  adapter.result = flash.ok() ? AdapterResult::kFlashed : AdapterResult::kFailed;
  // A journal record opened and not closed as done: every later run sees an incomplete flash.
  // A refused plan wrote no record and leaves the adapter as it was.
  if (!flash.refused) adapter.incomplete = !flash.ok();
  // On success, error and failed_step are left as they were.
  if (flash.ok()) return;
  adapter.error = flash.error;
  adapter.failed_step = failed_step(flash);
}

const char* result_name(AdapterResult result) {
  switch (result) {
    case AdapterResult::kFlashed:
      return "flashed";
    case AdapterResult::kWouldFlash:
      return "would_flash";
    case AdapterResult::kSkipped:
      return "skipped";
    case AdapterResult::kFailed:
      return "failed";
    case AdapterResult::kNotReached:
      return "not_reached";
    case AdapterResult::kUnusable:
      return "unusable";
  }
  // Reached only for a value outside the enumerators.
  return "unusable";
}

std::string summary_record(const AdapterOutcome& a) {
  std::string before = a.installed.value_or("unknown");
  // The version after is the target only for a flashed adapter, otherwise the one before, and
  // unknown when none was read. For example, flashing 10.9.0.0.208 to 10.10.0.0.300 gives
  // 10.9.0.0.208 -> 10.10.0.0.300, while a failed flash gives 10.9.0.0.208 -> 10.9.0.0.208.
  std::string after = a.result == AdapterResult::kFlashed ? a.target.value_or(before) : before;
  // images stays empty until outcome_plan sets the pair, so the record reads none.
  std::string images = a.images.empty() ? "none" : a.images[0] + " " + a.images[1];
  std::string text = strformat(
      "Summary %s card %s version %s -> %s images %s result %s seconds %lld", a.bus_id.c_str(),
      a.card_type.empty() ? "unknown" : a.card_type.c_str(), before.c_str(), after.c_str(),
      images.c_str(), result_name(a.result), static_cast<long long>(a.seconds));
  // The error, when there is one, ends the record.
  if (a.error) text += " error " + *a.error;
  return text + "\n";
}

std::string check_report(const RunOutcome& outcome, bool reboot_pending) {
  std::string text;
  for (const AdapterOutcome& a : outcome.adapters) {
    std::string installed = a.installed.value_or("an unknown version");
    switch (a.result) {
      case AdapterResult::kWouldFlash:
        text += strformat("%s: would flash %s -> %s\n", a.bus_id.c_str(), installed.c_str(),
                          a.target.value_or("").c_str());
        break;
      case AdapterResult::kUnusable:
        text += a.bus_id + ": its version or card type could not be read\n";
        break;
      case AdapterResult::kFailed:
        text += strformat("%s: cannot flash: %s\n", a.bus_id.c_str(), a.error.value_or("").c_str());
        break;
      // Flashed, skipped and not-reached adapters land here; an error of exactly "not selected"
      // gets its own line.
      default:
        if (a.error == "not selected") {
          text += a.bus_id + ": not selected\n";
          break;
        }
        text += strformat("%s: nothing to flash, runs %s\n", a.bus_id.c_str(), installed.c_str());
        break;
    }
  }
  // The reboot line comes after all adapter lines.
  if (reboot_pending)
    text += "A reboot is pending: firmware flashed since the last boot is not active yet.\n";
  return text;
}
