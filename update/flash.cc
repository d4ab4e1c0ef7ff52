// Flashing one adapter through two runs of the EPROM tool.
#include "update/flash.h"

#include <sys/wait.h>

#include <algorithm>

#include "common/format.h"
#include "common/host.h"
#include "front/console.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

const char* const kEpromTool = "./nic_fw/hfi1_eprom";

namespace {

const char* step_options(FlashStep step) { return step == FlashStep::kMain ? "-o" : "-b"; }

// What one adapter gets: the device path and the two image paths, in step order.
struct FlashPlan {
  std::string device;
  std::string main_image;
  std::string second_image;
};

// The entry at index i of a per-entry list, or the empty text when the list is shorter.
const std::string& entry_or_empty(const std::vector<std::string>& list, int i) {
  static const std::string empty;
  return i >= 0 && static_cast<size_t>(i) < list.size() ? list[i] : empty;
}

// Interactive path: the first catalogue entry whose version is the last row of the adapter's
// sorted version list (its highest version), or -1 when none is.
int chosen_catalogue_entry(const nic_info& nic) {
  if (nic.fw_count <= 0 || ver_buf.size() < static_cast<size_t>(nic.fw_count)) return -1;
  const std::string& highest = ver_buf[nic.fw_count - 1];
  int entries = nic.fw_count;
  for (size_t n : {nic.uFwROMmaj.size(), nic.uFwROMmin.size(), nic.uFwROMrel.size()})
    entries = std::min<int>(entries, static_cast<int>(n));
  for (int i = 0; i < entries; ++i)
    if (version_text(catalogue_version(nic, i)) == highest) return i;
  return -1;
}

// Logs why an adapter is not flashed for want of an image name and counts it as a failure.
int refuse_missing_image(const nic_info& nic, const char* which) {
  g_iFlag |= kRunFlashFailed;
  log_fwupg_event(pfwupg_fout, kTagError,
                  strformat("Firmware Upgrade failed\n no %s image file name in the catalogue "
                            "for %s\n",
                            which, nic.pbus_info.c_str()));
  return 1;
}

// One run of the tool for one step; its result as tool_run_result gives it, with the
// outcome reported and recorded in the run-state bits.
int run_flash_step(const nic_info& nic, const FlashPlan& plan, FlashStep step) {
  const std::string& image = step == FlashStep::kMain ? plan.main_image : plan.second_image;
  std::string command = eprom_command_line(plan.device, step, image);
  int result =
      tool_run_result(host().run_tool(kEpromTool, eprom_write_argv(plan.device, step, image),
                                      "Command Executed: " + command + "\n"));
  if (result != 0) {
    g_iFlag |= kRunFlashFailed;
    log_fwupg_event(pfwupg_fout, kTagError, "Firmware Upgrade failed\n " + command + "\n");
    return result;
  }
  g_iFlag |= kRunFlashed;
  print_message(
      strformat("Firmware Flashed:\tSUCCESS  for interface %s\n\n", nic.pbus_info.c_str()));
  log_fwupg_event(pfwupg_fout, kTagInfo,
                  strformat("MAC %-12s Upgrade SUCCESS\n", nic.pcurrent_mac.c_str()));
  return 0;
}

// The two tool runs of one adapter, one unit: the main image, then, only when that
// succeeded, the second image. Returns 0 or the failed run's result. A terminal signal
// arriving meanwhile is held until both runs are done, so the adapter is never left with
// half a pair; it is then recorded in g_iInterruptSignal for the mode to stop on.
int write_image_pair(const nic_info& nic, const FlashPlan& plan) {
  host().defer_signals();
  int result = 0;
  for (FlashStep step : {FlashStep::kMain, FlashStep::kSecond})
    if ((result = run_flash_step(nic, plan, step))) break;
  if (int signo = host().stop_deferring_signals()) g_iInterruptSignal = signo;
  return result;
}

}  // namespace

std::string eprom_device_path(std::string_view bus_id) {
  return std::string(kSysfsPciDevices) + "/" + std::string(bus_id) + "/resource0";
}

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

int do_update_firmware(uint32_t uNicIdx) {
  if (uNicIdx >= g_ninfo.size()) return 0;
  nic_info& nic = g_ninfo[uNicIdx];
  if (!(nic.flags & kNicSelected)) return 0;
  if (nic.fw_count <= 0) {
    print_message("Quitting......................as nothing found in repository\n");
    return 0;
  }

  FlashPlan plan;
  std::string main_name;
  std::string second_name = nic.pxmlFwImageIOPA2;
  if (!read_discovery) {
    int chosen = chosen_catalogue_entry(nic);
    if (chosen < 0) {
      print_message(
          "You have not entered the right Index for firmware version ....................\n");
      return 0;
    }
    if (fw_number.size() <= uNicIdx) fw_number.resize(uNicIdx + 1);
    fw_number[uNicIdx] = chosen;
    if (!(g_iFlag & kRunPatienceLogged)) {
      g_iFlag |= kRunPatienceLogged;
      log_fwupg_event(pfwupg_fout, kTagInfo,
                      "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
    }
    log_fwupg_event(
        pfwupg_fout, kTagInfo,
        strformat("\nSelecting %s MAC: %-12s \n", entry_or_empty(nic.pxmlName, chosen).c_str(),
                  nic.pcurrent_mac.c_str()));
    nic.pcurrent_mac = format_mac(nic.pcurrent_mac);
    main_name = entry_or_empty(nic.pxmlFwImage, chosen);
    // The chosen entry's own second image, so that the pair written always matches.
    if (const std::string& own = entry_or_empty(nic.pxmlFwImage2, chosen); !own.empty())
      second_name = own;
  } else {
    main_name = entry_or_empty(nic.pxmlFwImage, 0);
  }

  if (main_name.empty()) return refuse_missing_image(nic, "main");
  if (second_name.empty()) return refuse_missing_image(nic, "second");
  plan.device = eprom_device_path(nic.pbus_info);
  plan.main_image = g_FwDir + main_name;
  plan.second_image = g_FwDir + second_name;
  return write_image_pair(nic, plan);
}
