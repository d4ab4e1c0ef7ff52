// Flashing one adapter through two runs of the EPROM tool.
#include "update/flash.h"

#include <sys/wait.h>

#include <algorithm>

#include "common/common_utilities.h"
#include "common/flash_journal.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "front/console.h"
#include "inventory/viviz_AZA.h"
#include "update/flash_plan.h"
#include "update/image_check.h"

namespace {

const char* step_options(FlashStep step) { return step == FlashStep::kMain ? "-o" : "-b"; }

// Logs why an adapter is not flashed for want of an image name and counts it as a failure.
int refuse_missing_image(const FlashPlan& plan, const char* which) {
  g_iFlag |= kRunFlashFailed;
  log_fwupg_event(pfwupg_fout, kTagError,
                  strformat("Firmware Upgrade failed\n no %s image file name in the catalogue "
                            "for %s\n",
                            which, escape_controls(plan.bus_id).c_str()));
  return 1;
}

// Logs why the images of a plan are not written and counts it as a failure.
int refuse_images(const std::string& why) {
  g_iFlag |= kRunFlashFailed;
  log_fwupg_event(pfwupg_fout, kTagError,
                  "Firmware Upgrade failed\n " + escape_controls(why) + "\n");
  return 1;
}

JournalRecord journal_record(const FlashPlan& plan) {
  return {plan.bus_id, plan.card_type,  plan.running_version,
          plan.rom,    plan.main_image, plan.second_image};
}

// No flash without its journal record: an adapter left half-written must be found again.
int refuse_unjournaled(const FlashPlan& plan, const std::string& why) {
  g_iFlag |= kRunFlashFailed;
  std::string reason =
      strformat("%s not flashed: no journal record: %s\n", plan.bus_id.c_str(), why.c_str());
  output().err("zomek: " + reason);
  log_fwupg_event(pfwupg_fout, kTagError, "Firmware Upgrade failed\n " + reason);
  return 1;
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

// One run of the tool for one step; its result as tool_run_result gives it, with the
// outcome reported and recorded in the run-state bits.
int run_flash_step(const FlashPlan& plan, std::string_view mac, FlashStep step) {
  std::string image = g_FwDir + (step == FlashStep::kMain ? plan.main_image : plan.second_image);
  std::string command = eprom_command_line(plan.device, step, image);
  int result =
      tool_run_result(host().run_tool(kEpromTool, eprom_write_argv(plan.device, step, image),
                                      "Command Executed: " + command + "\n"));
  if (result != 0) {
    g_iFlag |= kRunFlashFailed;
    log_fwupg_event(pfwupg_fout, kTagError,
                    "Firmware Upgrade failed\n " + escape_controls(command) + "\n");
    sync_event_log();
    return result;
  }
  g_iFlag |= kRunFlashed;
  print_message(strformat("Firmware Flashed:\tSUCCESS  for interface %s\n\n", plan.bus_id.c_str()));
  log_fwupg_event(pfwupg_fout, kTagInfo,
                  strformat("MAC %-12s Upgrade SUCCESS\n", escape_controls(mac).c_str()));
  sync_event_log();
  return 0;
}

// Asks the adapter for its version after both runs and compares it, as numbers, with the
// version the plan wrote: a tool can report success and keep nothing.
int check_flashed_version(const FlashPlan& plan) {
  std::string reported;
  bool found = get_firmware_version(plan.bus_id, &reported) == 0;
  if (found && parse_version(reported) == plan.version) {
    log_fwupg_event(
        pfwupg_fout, kTagInfo,
        strformat("Firmware check: %s runs %s\n", plan.bus_id.c_str(), reported.c_str()));
    return 0;
  }
  g_iFlag |= kRunFlashFailed;
  log_fwupg_event(
      pfwupg_fout, kTagError,
      strformat("Firmware check failed for %s: expected %s, the EPROM tool reports %s\n",
                plan.bus_id.c_str(), plan.rom.c_str(), found ? reported.c_str() : "no version"));
  return kFlashCheckFailed;
}

// The two tool runs of one adapter, one unit: the main image, then, only when that
// succeeded, the second image. Returns 0 or the failed run's result. A terminal signal
// arriving meanwhile is held until both runs are done, so the adapter is never left with
// half a pair; it is then recorded in g_iInterruptSignal for the mode to stop on.
int write_image_pair(const FlashPlan& plan, std::string_view mac) {
  JournalRecord record = journal_record(plan);
  std::string err;
  if (!journal_open(record, &err)) return refuse_unjournaled(plan, err);
  host().defer_signals();
  int result = 0;
  for (FlashStep step : {FlashStep::kMain, FlashStep::kSecond}) {
    if ((result = run_flash_step(plan, mac, step))) {
      if (!journal_failed(record, step_options(step), &err)) log_journal_trouble(err);
      break;
    }
  }
  // The record is closed only once the adapter reports the version written.
  if (result == 0) {
    result = check_flashed_version(plan);
    bool marked = result == 0 ? journal_done(record, &err) : journal_failed(record, "check", &err);
    if (!marked) log_journal_trouble(err);
  }
  if (int signo = host().stop_deferring_signals()) g_iInterruptSignal = signo;
  return result;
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

int write_firmware(const FlashPlan& plan, std::string_view mac) {
  if (plan.main_image.empty()) return refuse_missing_image(plan, "main");
  if (plan.second_image.empty()) return refuse_missing_image(plan, "second");
  std::string why;
  if (!images_fit_to_write(plan, &why)) return refuse_images(why);
  return write_image_pair(plan, mac);
}

int flash_selected(nic_info& nic, const std::optional<FlashPlan>& plan) {
  if (!plan) {
    print_message("Quitting......................as nothing found in repository\n");
    return 0;
  }
  if (!(g_iFlag & kRunPatienceLogged)) {
    g_iFlag |= kRunPatienceLogged;
    log_fwupg_event(pfwupg_fout, kTagInfo,
                    "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
  }
  log_fwupg_event(
      pfwupg_fout, kTagInfo,
      strformat("\nSelecting %s MAC: %-12s \n", escape_controls(plan->entry_name).c_str(),
                escape_controls(nic.pcurrent_mac).c_str()));
  nic.pcurrent_mac = format_mac(nic.pcurrent_mac);
  FlashPlan journaled = *plan;
  journaled.card_type = nic.dev_type;
  journaled.running_version = nic.pfirmware_ver;
  return write_firmware(journaled, nic.pcurrent_mac);
}

int do_update_firmware(uint32_t uNicIdx) {
  if (uNicIdx >= g_ninfo.size()) return 0;
  nic_info& nic = g_ninfo[uNicIdx];
  if (!(nic.flags & kNicSelected)) return 0;
  std::optional<FlashPlan> plan;
  if (!nic.offered.empty()) plan = plan_flash(nic.pbus_info, nic.offered);
  return flash_selected(nic, plan);
}
