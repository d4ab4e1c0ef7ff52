// The run's outcome and the exit status of a long-option run.
#include "update/run_outcome.h"

#include <algorithm>

#include "common/format.h"
#include "common/host.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "update/decision.h"
#include "update/flash_plan.h"

RunOutcome g_outcome;

namespace {

std::vector<std::string> offered_versions(const nic_info& nic) {
  std::vector<const OfferedFirmware*> entries;
  for (const OfferedFirmware& entry : nic.offered) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->version < b->version; });
  std::vector<std::string> texts;
  for (const OfferedFirmware* entry : entries) texts.push_back(entry->rom);
  return texts;
}

bool any_result(const RunOutcome& outcome, AdapterResult result) {
  return std::any_of(outcome.adapters.begin(), outcome.adapters.end(),
                     [result](const AdapterOutcome& a) { return a.result == result; });
}

}  // namespace

bool RunOutcome::changed() const {
  return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a.wrote; });
}

namespace {
int32_t run_flashed_before = 0;
}  // namespace

void outcome_watch_writes() {
  run_flashed_before = g_iFlag & kRunFlashed;
  g_iFlag &= ~kRunFlashed;
}

bool outcome_watched_write() {
  bool wrote = g_iFlag & kRunFlashed;
  g_iFlag |= run_flashed_before;
  return wrote;
}

void outcome_stop(RunStop stop, const std::string& reason) {
  if (g_outcome.stop != RunStop::kNone) return;
  g_outcome.stop = stop;
  g_outcome.stop_reason = reason;
}

void outcome_record_list(int list_result) {
  if (list_result == kListFatal)
    return outcome_stop(RunStop::kSetupError,
                        "the catalogue or an adapter's sysfs identifiers cannot be read");
  if (list_result == kListNoRavev)
    return outcome_stop(RunStop::kNoRavev, "no Ravev adapter on this host");
  for (const nic_info& nic : g_ninfo) {
    if (nic.pbus_info.empty()) continue;  // not a Ravev adapter
    bool usable = nic.flags & kNicUsable;
    outcome_add(nic, nic.dev_type, usable ? std::optional(nic.pfirmware_ver) : std::nullopt,
                usable ? AdapterResult::kNotReached : AdapterResult::kUnusable);
  }
}

AdapterOutcome& outcome_add(const nic_info& nic, std::string_view card_type,
                            std::optional<std::string> installed, AdapterResult result) {
  AdapterOutcome& adapter = g_outcome.adapters.emplace_back();
  adapter.bus_id = nic.pbus_info;
  adapter.identity_known = result != AdapterResult::kUnusable;
  adapter.vendor = nic.ven_id;
  adapter.device = nic.dev_id;
  adapter.subsystem_vendor = nic.sub_ven_id;
  adapter.subsystem_device = nic.sub_dev_id;
  adapter.card_type = card_type;
  if (!nic.offered.empty()) adapter.name = nic.offered[0].name;
  adapter.installed = std::move(installed);
  adapter.offered = offered_versions(nic);
  std::string action = offered_action(nic);
  adapter.action = action == "Nothing" || action.empty() ? "none" : action;
  adapter.result = result;
  if (result == AdapterResult::kUnusable)
    adapter.error = "the firmware version or card type could not be read";
  return adapter;
}

AdapterOutcome* outcome_adapter(std::string_view bus_id) {
  for (AdapterOutcome& adapter : g_outcome.adapters)
    if (adapter.bus_id == bus_id) return &adapter;
  return nullptr;
}

void outcome_plan(AdapterOutcome& adapter, const FlashPlan& plan) {
  adapter.target = plan.rom;
  adapter.images = {plan.main_image, plan.second_image};
}

void outcome_decided(std::string_view bus_id, const UpdateDecision& decision) {
  AdapterOutcome* adapter = outcome_adapter(bus_id);
  if (!adapter) return;
  if (!decision.flash()) {
    adapter->result = AdapterResult::kSkipped;
  } else if (!decision.plan) {
    adapter->result = AdapterResult::kSkipped;
    adapter->error = "nothing on offer in the catalogue";
  } else {
    outcome_plan(*adapter, *decision.plan);
  }
}

void outcome_would_flash(std::string_view bus_id) {
  AdapterOutcome* adapter = outcome_adapter(bus_id);
  if (adapter && adapter->target) adapter->result = AdapterResult::kWouldFlash;
}

void outcome_flash_started(std::string_view bus_id) {
  if (AdapterOutcome* adapter = outcome_adapter(bus_id)) adapter->started = host().now();
  outcome_watch_writes();
}

void outcome_flash_ended(std::string_view bus_id, int result) {
  bool wrote = outcome_watched_write();
  AdapterOutcome* adapter = outcome_adapter(bus_id);
  if (!adapter || !adapter->target) return;
  adapter->wrote = wrote;
  adapter->seconds = host().now() - adapter->started;
  adapter->result = result == 0 ? AdapterResult::kFlashed : AdapterResult::kFailed;
  if (result != 0) adapter->error = strformat("EPROM tool run failed (status %d)", result);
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
  return "unusable";
}

int long_mode_status(const RunOutcome& outcome, Mode mode) {
  switch (outcome.stop) {
    case RunStop::kSetupError:
      return 1;
    case RunStop::kLockHeld:
      return 4;
    case RunStop::kNoRavev:
      return 5;
    case RunStop::kNone:
      break;
  }
  bool unusable_counts = mode != Mode::kCurrent;
  if (any_result(outcome, AdapterResult::kFailed) ||
      (unusable_counts && any_result(outcome, AdapterResult::kUnusable)))
    return 2;
  if (outcome.signal) return 3;
  if (any_result(outcome, AdapterResult::kNotReached)) return 2;
  if (mode == Mode::kCheck && any_result(outcome, AdapterResult::kWouldFlash)) return 100;
  return 0;
}

std::string summary_record(const AdapterOutcome& a) {
  std::string before = a.installed.value_or("unknown");
  std::string after = a.result == AdapterResult::kFlashed ? a.target.value_or(before) : before;
  std::string images = a.images.empty() ? "none" : a.images[0] + " " + a.images[1];
  std::string text = strformat(
      "Summary %s card %s version %s -> %s images %s result %s seconds %lld", a.bus_id.c_str(),
      a.card_type.empty() ? "unknown" : a.card_type.c_str(), before.c_str(), after.c_str(),
      images.c_str(), result_name(a.result), static_cast<long long>(a.seconds));
  if (a.error) text += " error " + *a.error;
  return text + "\n";
}
