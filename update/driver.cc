// The update driver.
#include "update/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "inventory/nic_list.h"
#include "inventory/run_config.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/decision.h"
#include "update/flash.h"
#include "update/flash_history.h"
#include "update/flash_plan.h"

namespace {

// Closing lines that update_summary chooses between.
const char* const kCancelled = "\nFirmware upgrade cancelled by User \n";
const char* const kCompletedWithErrors = "\nNIC firmware update completed with errors. \n";
const char* const kReboot = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";

// What the decision for one adapter comes to in its outcome.
void record_decision(AdapterOutcome& adapter, const UpdateDecision& decision) {
  // A refusal counts as a failure. A flash decision with no plan is a skip with a reason. Only a
  // planned flash reaches outcome_plan.
  adapter.unasked = decision.up_to_date_skipped;
  if (decision.refusal) {
    adapter.result = AdapterResult::kFailed;
    adapter.error = decision.refusal;
  } else if (!decision.flash()) {
    adapter.result = AdapterResult::kSkipped;
  } else if (!decision.plan) {
    adapter.result = AdapterResult::kSkipped;
    adapter.error = "nothing on offer in the catalogue";
  } else {
    outcome_plan(adapter, *decision.plan);
  }
}

// A signal arrived while an adapter was being written: that adapter was finished, nothing
// more is flashed, and the run ends as if the operator had quit.
void log_interrupt(int signo, const std::string& last_written) {
  log_fwupg_event(pfwupg_fout, kTagError,
                  strformat("Interrupted by signal %d (%s) while writing %s; that adapter was "
                            "finished, no further adapter is flashed\n",
                            signo, strsignal(signo), last_written.c_str()));
}

// The action a pinned plan comes to against the running version.
const char* pinned_action(const nic_info& nic, const FlashPlan& plan) {
  // Compares version triples: above the running version is an upgrade, equal is a rewrite, below
  // is a downgrade.
  VersionTriple wanted = plan.version, running = installed_version(nic);
  if (wanted > running) return "upgrade";
  return wanted == running ? "rewrite" : "downgrade";
}

// --device names adapters by bus ID: each must be a Ravev adapter of this host's list.
bool devices_listed(RunOutcome& outcome) {
  // The first bus ID missing from the outcome stops the run with a setup error; later IDs are not
  // checked.
  for (const std::string& bus_id : g_run.devices) {
    bool listed = std::any_of(outcome.adapters.begin(), outcome.adapters.end(),
                              [&](const AdapterOutcome& a) { return a.bus_id == bus_id; });
    if (listed) continue;
    std::string why = "--device " + bus_id + " names no Ravev adapter";
    output().err("zomek: " + why + "\n");
    outcome.stop_with(RunStop::kSetupError, why);
    return false;
  }
  return true;
}

void leave_unselected(nic_info& nic, AdapterOutcome& adapter) {
  // Clears only the selected bit; select_adapter, by contrast, clears all flags when it declines.
  nic.flags &= ~kNicSelected;
  adapter.result = AdapterResult::kSkipped;
  adapter.error = "not selected";
}

}  // namespace

std::optional<UpdateDecision> select_adapter(nic_info& nic) {
  // An adapter without kNicUsable is neither asked about nor changed, and its outcome is left as
  // it was.
  if (!(nic.flags & kNicUsable)) return std::nullopt;

  for (const OfferedFirmware& entry : nic.offered) {
    const std::string& image = entry.main_image;
    // Warns once per catalogue entry whose main image is empty or contains "n/a", but still
    // decides.
    if (image.empty() || image.find("n/a") != std::string::npos)
      log_fwupg_event(pfwupg_fout, kTagWarning,
                      strformat("Failed to get firmware image filename from %s\n", g_XMLFwFile));
  }

  UpdateDecision decision = g_run.pinned_version.empty()
                                ? decide_update(nic)
                                : decide_pinned(nic, g_run.pinned_version, g_iFlag & kOptForce);
  if (decision.flash())
    nic.flags |= kNicSelected;
  else
    nic.flags = 0;
  return decision;
}

// Discards the decision and always returns 0; callers see its effect only through nic.flags.
int select_firmware(uint32_t uNicIdx) {
  select_adapter(g_ninfo[uNicIdx]);
  return 0;
}

// Checked in order. Example: a signal with a failed adapter skips the cancelled line and reports
// errors. A run where every adapter was skipped unasked prints nothing.
std::string update_summary(const RunOutcome& outcome) {
  bool failed = outcome.any(AdapterResult::kFailed);
  if (outcome.cancelled || (outcome.signal && !failed)) return kCancelled;
  if (outcome.every_adapter_unasked()) return "";
  if (failed) return kCompletedWithErrors;
  return outcome.changed() ? kReboot : "";
}

void update_listed_adapters(RunOutcome& outcome) {
  // Clamps g_nNics to the range from 0 to g_ninfo.size(), so a negative or oversized count cannot
  // index past the list.
  size_t count = std::min<size_t>(std::max(g_nNics, 0), g_ninfo.size());
  size_t listed = 0;  // the adapter's place in the outcome
  bool stop_asking = false;
  bool flashed_before = false;
  for (uint32_t i = 0; i < count; ++i) {
    nic_info& nic = g_ninfo[i];
    // listed advances for every listed adapter, even skipped ones, so each outcome entry stays
    // paired with its adapter.
    if (!listed_in_outcome(nic)) continue;
    AdapterOutcome& adapter = outcome.adapters[listed++];
    // After a "c" answer the remaining adapters keep the outcome they started with.
    if (stop_asking) continue;
    if (!g_run.selects(nic.pbus_info)) {
      leave_unselected(nic, adapter);
      continue;
    }
    std::optional<UpdateDecision> decision = select_adapter(nic);
    if (!decision) continue;
    if (!g_run.pinned_version.empty() && decision->pinned)
      adapter.action = pinned_action(nic, *decision->pinned);
    // Quit stops at once: this adapter's decision is not recorded and nothing further is flashed.
    if (decision->answer == kAnswerQuit) {
      outcome.cancelled = true;
      break;
    }
    stop_asking = decision->answer == kAnswerFlashAndStop;
    record_decision(adapter, *decision);
    if (!decision->flash()) continue;
    // Check mode records kWouldFlash only when the outcome has a target.
    if (g_run.mode == Mode::kCheck) {  // decides as a batch run, writes nothing
      if (adapter.target) adapter.result = AdapterResult::kWouldFlash;
      continue;
    }
    // Reached only when flashing was chosen with no plan; record_decision has already marked the
    // adapter as skipped.
    if (!decision->plan) {
      print_message("Quitting......................as nothing found in repository\n");
      continue;
    }
    // The start and end history marks share the same start time, and the duration passed to
    // outcome_flashed is measured from it.
    time_t started = host().now();
    record_flash(adapter, started, HistoryMark::kStart);
    // The last argument is true only for the first adapter written in this run.
    FlashResult flash = flash_selected(nic, *decision->plan, !flashed_before);
    flashed_before = true;
    outcome_flashed(adapter, flash, host().now() - started);
    record_flash(adapter, started, HistoryMark::kEnd);
    // A signal during a write stops the loop after recording that adapter's result.
    if (flash.signal) {
      outcome.signal = flash.signal;
      log_interrupt(flash.signal, nic.pbus_info);
      break;
    }
  }
  // The summary is printed on every exit from the loop, including quit and signal.
  print_message(update_summary(outcome));
  if (pfwupg_fout) fflush(pfwupg_fout);
}

RunOutcome fwupg() {
  int list = build_NIC_list();
  RunOutcome outcome = outcome_of_list(list);
  // kListFatal returns with no further message.
  if (list == kListFatal) return outcome;  // already reported by the builder
  // Device names are checked only when building the list has not already stopped the run.
  if (outcome.stop == RunStop::kNone && !devices_listed(outcome)) return outcome;
  // Any other list status ends the run without asking or flashing.
  if (list != kListReady) {
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    fflush(pfwupg_fout);
    return outcome;
  }
  update_listed_adapters(outcome);
  return outcome;
}
