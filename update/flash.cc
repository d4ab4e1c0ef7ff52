// Flashing one adapter through two runs of the EPROM tool.
#include "update/flash.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/bus_check.h"
#include "common/common_utilities.h"
#include "common/console.h"
#include "common/eprom_tool.h"
#include "common/flash_journal.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/shutdown_inhibitor.h"
#include "common/trusted_files.h"
#include "inventory/nic_list.h"
#include "inventory/viviz_AZA.h"
#include "update/flash_plan.h"
#include "update/image_check.h"

namespace {

constexpr char kUpgradeFailed[] = "Firmware Upgrade failed\n ";

const char* step_options(FlashStep step) { return step == FlashStep::kMain ? "-o" : "-b"; }

// A plan refused before any write: logged, and a failed flash with its cause.
FlashResult refuse(const std::string& log_text, const std::string& cause) {
  log_fwupg_record(pfwupg_fout, kTagError, kUpgradeFailed, log_text + "\n");
  return FlashResult::refusal(cause);
}

// Whether the plan may be written: image names, checksums, and the device the bus ID names.
std::optional<FlashResult> check_plan(const FlashPlan& plan) {
  for (const auto& [which, name] :
       {std::pair{"main", &plan.main_image}, std::pair{"second", &plan.second_image}}) {
    if (!name->empty()) continue;
    std::string cause = strformat("no %s image file name in the catalogue", which);
    return refuse(cause + " for " + plan.bus_id, cause);
  }
  std::string why;
  if (!images_fit_to_write(plan, &why)) return refuse(why, why);
  if (!check_bus_id(plan.bus_id, plan.identity, &why))
    return refuse(why, strformat("bus ID refused (%s)", why.c_str()));
  return std::nullopt;
}

JournalRecord journal_record(const FlashPlan& plan) {
  return {plan.bus_id, plan.card_type,  plan.running_version,
          plan.rom,    plan.main_image, plan.second_image};
}

// No flash without its journal record: an adapter left half-written must be found again.
FlashResult refuse_unjournaled(const FlashPlan& plan, const std::string& why) {
  std::string reason =
      strformat("%s not flashed: no journal record: %s\n", plan.bus_id.c_str(), why.c_str());
  output().err("zomek: " + reason);
  log_fwupg_record(pfwupg_fout, kTagError, kUpgradeFailed, reason);
  return FlashResult::refusal("no journal record: " + why);
}

void log_journal_trouble(const std::string& why) {
  output().err("zomek: flash journal: " + why + "\n");
  log_fwupg_event(pfwupg_fout, kTagError, "flash journal: " + why + "\n");
}

// Each flash outcome record reaches the disk before anything else happens.
void sync_event_log() {
  int err = 0;
  if (pfwupg_fout) host().sync_file(fileno(pfwupg_fout), &err);
}

// The tool is checked again just before each of its runs, by its name and as the file that
// runs: an interactive run may have waited minutes at its question since the bundle was
// checked. Under ZOMEK_TRUST_BUNDLE=1 the start of the run said so already.
bool tool_still_trusted(FlashStep step, std::string* why) {
  std::string failure;
  if (trust_override_set() ||
      (check_trusted_path(kEpromTool, TrustedKind::kRegularFile, &failure) &&
       eprom_tool_trusted(&failure)))
    return true;
  *why = strformat("EPROM tool refused before its %s run: %s", step_options(step), failure.c_str());
  output().err("zomek: " + *why + "\n");
  return false;
}

// One run of the tool for one step, reported and added to *flash.
bool run_flash_step(const FlashPlan& plan, std::string_view mac, FlashStep step,
                    FlashResult* flash) {
  std::string refusal;
  if (step == FlashStep::kSecond && !tool_still_trusted(step, &refusal)) {
    log_fwupg_record(pfwupg_fout, kTagError, kUpgradeFailed, refusal + "\n");
    flash->status = 1;
    flash->error = refusal;
    return false;
  }
  std::string image = g_FwDir + (step == FlashStep::kMain ? plan.main_image : plan.second_image);
  std::string command = eprom_command_line(plan.device, step, image);
  int wait_status = host().run_tool(eprom_tool(), eprom_write_argv(plan.device, step, image),
                                    "Command Executed: " + command + "\n");
  if (int result = tool_run_result(wait_status)) {
    log_fwupg_record(pfwupg_fout, kTagError, kUpgradeFailed, command + "\n");
    sync_event_log();
    flash->status = result;
    flash->error = tool_run_failure(step, wait_status);
    return false;
  }
  flash->wrote = true;
  print_message(strformat("Firmware Flashed:\tSUCCESS  for interface %s\n\n", plan.bus_id.c_str()));
  log_fwupg_event(pfwupg_fout, kTagInfo,
                  strformat("MAC %-12s Upgrade SUCCESS\n", std::string(mac).c_str()));
  sync_event_log();
  return true;
}

// Asks the adapter for its version after both runs and compares it, as numbers, with the
// version the plan wrote: a tool can report success and keep nothing.
void check_flashed_version(const FlashPlan& plan, FlashResult* flash) {
  std::string reported;
  bool found = get_firmware_version(plan.bus_id, &reported) == 0;
  if (found && parse_version(reported) == plan.version) {
    log_fwupg_event(
        pfwupg_fout, kTagInfo,
        strformat("Firmware check: %s runs %s\n", plan.bus_id.c_str(), reported.c_str()));
    return;
  }
  std::string text =
      strformat("Firmware check failed for %s: expected %s, the EPROM tool reports %s\n",
                plan.bus_id.c_str(), plan.rom.c_str(), found ? reported.c_str() : "no version");
  log_fwupg_event(pfwupg_fout, kTagError, text);
  flash->status = kFlashCheckFailed;
  flash->error = strformat("version check failed: expected %s, the EPROM tool reports %s",
                           plan.rom.c_str(), found ? reported.c_str() : "no version");
}

// The two tool runs of one adapter, one unit: the main image, then, only when that
// succeeded, the second image. A terminal signal arriving meanwhile is held until both runs
// are done, so the adapter is never left with half a pair; it is handed back in the result
// for the mode to stop on.
FlashResult write_image_pair(const FlashPlan& plan, std::string_view mac) {
  std::string err;
  if (!tool_still_trusted(FlashStep::kMain, &err)) return refuse(err, err);
  JournalRecord record = journal_record(plan);
  if (!journal_open(record, &err)) return refuse_unjournaled(plan, err);
  ShutdownInhibitor no_shutdown_meanwhile;
  host().defer_signals();
  FlashResult flash;
  for (FlashStep step : {FlashStep::kMain, FlashStep::kSecond}) {
    if (!run_flash_step(plan, mac, step, &flash)) {
      if (!journal_failed(record, step_options(step), &err)) log_journal_trouble(err);
      break;
    }
  }
  // The record is closed only once the adapter reports the version written.
  if (flash.ok()) {
    check_flashed_version(plan, &flash);
    bool marked = flash.ok() ? journal_done(record, &err) : journal_failed(record, "check", &err);
    if (!marked) log_journal_trouble(err);
  }
  flash.signal = host().stop_deferring_signals();
  return flash;
}

}  // namespace

std::vector<std::string> eprom_write_argv(std::string_view device, FlashStep step,
                                          std::string_view image) {
  return {"hfi1_eprom",      "-y", "-S", "-d", std::string(device), "-w", step_options(step),
          std::string(image)};
}

std::string eprom_command_line(std::string_view device, FlashStep step, std::string_view image) {
  return std::string(kEpromTool) + " -S -d " + std::string(device) + " -w " + step_options(step) +
         " " + std::string(image);
}

int tool_run_result(int wait_status) {
  if (wait_status == -1) return 1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

std::string format_mac(std::string_view pStrTok) {
  pStrTok = pStrTok.substr(0, pStrTok.find('\0'));
  std::string mac;
  for (size_t pos : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16})
    if (pos < pStrTok.size()) mac.push_back(pStrTok[pos]);
  return mac;
}

FlashResult FlashResult::refusal(std::string cause) {
  FlashResult flash;
  flash.status = 1;
  flash.error = std::move(cause);
  flash.refused = true;
  return flash;
}

std::string tool_run_failure(FlashStep step, int wait_status) {
  std::string run = strformat("EPROM tool %s run", step_options(step));
  if (wait_status == -1) return run + " could not be started";
  if (WIFEXITED(wait_status))
    return strformat("%s failed (exit status %d)", run.c_str(), WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return strformat("%s killed by signal %d (%s)", run.c_str(), WTERMSIG(wait_status),
                     strsignal(WTERMSIG(wait_status)));
  return run + " ended in an unknown way";
}

FlashResult write_firmware(const FlashPlan& plan, std::string_view mac) {
  if (std::optional<FlashResult> refused = check_plan(plan)) return *refused;
  if (plan.warn_if_incomplete) note_incomplete_flash(plan.bus_id);
  if (!plan.query_running_version) return write_image_pair(plan, mac);
  // Only a checked bus ID reaches the query's command line.
  FlashPlan queried = plan;
  std::string running;
  bool known = get_firmware_version(plan.bus_id, &running) == 0;
  if (known) queried.running_version = running;
  FlashResult flash = write_image_pair(queried, mac);
  if (known) flash.installed = running;
  return flash;
}

FlashResult flash_selected(nic_info& nic, const FlashPlan& plan, bool first_of_run) {
  if (first_of_run)
    log_fwupg_event(pfwupg_fout, kTagInfo,
                    "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  log_fwupg_event(
      pfwupg_fout, kTagInfo,
      strformat("\nSelecting %s MAC: %-12s \n", plan.entry_name.c_str(), nic.pcurrent_mac.c_str()));
  nic.pcurrent_mac = format_mac(nic.pcurrent_mac);
  return write_firmware(plan, nic.pcurrent_mac);
}
