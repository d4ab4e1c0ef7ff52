// The update driver.
#include "update/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "front/console.h"
#include "inventory/nic_list.h"
#include "inventory/viviz_AZA.h"
#include "update/decision.h"
#include "update/flash.h"
#include "update/run_lock.h"

int select_firmware(uint32_t uNicIdx) {
  nic_info& nic = g_ninfo[uNicIdx];
  if (!(nic.flags & kNicUsable)) return 0;

  for (int i = 0; i < nic.fw_count && static_cast<size_t>(i) < nic.pxmlFwImage.size(); ++i) {
    const std::string& image = nic.pxmlFwImage[i];
    if (image.empty() || image.find("n/a") != std::string::npos)
      log_fwupg_event(pfwupg_fout, kTagWarning,
                      strformat("Failed to get firmware image filename from %s\n", g_XMLFwFile));
    else
      nic.pFwPath = image;
  }

  switch (is_FW_needed(uNicIdx)) {
    case kAnswerYes:
      nic.flags |= kNicSelected;
      break;
    case kAnswerQuit:
      nic.flags = 0;
      g_iFlag |= kRunCancelled;
      break;
    case kAnswerFlashAndStop:
      nic.flags |= kNicSelected;
      g_iFlag |= kRunStopAsking;
      break;
    default:  // kAnswerNo
      nic.flags = 0;
      break;
  }
  return 0;
}

namespace {

// A signal arrived while an adapter was being written: that adapter was finished, nothing
// more is flashed, and the run ends as if the operator had quit.
int stop_on_interrupt(const std::string& last_written) {
  log_fwupg_event(
      pfwupg_fout, kTagError,
      strformat("Interrupted by signal %d (%s) while writing %s; that adapter was "
                "finished, no further adapter is flashed\n",
                g_iInterruptSignal, strsignal(g_iInterruptSignal), last_written.c_str()));
  if (g_iFlag & kRunFlashFailed) {
    print_message("\nNIC firmware update completed with errors. \n");
    return kUpdateFailed;
  }
  print_message("\nFirmware upgrade cancelled by User \n");
  return kUpdateCancelled;
}

}  // namespace

int update_listed_adapters() {
  size_t count = std::min<size_t>(std::max(g_nNics, 0), g_ninfo.size());
  for (uint32_t i = 0; i < count; ++i) {
    if (!(g_iFlag & kRunStopAsking)) select_firmware(i);
    if (g_iFlag & kRunCancelled) {
      print_message("\nFirmware upgrade cancelled by User \n");
      return kUpdateCancelled;
    }
    if (fw_invalid == 1) {
      fw_invalid = 0;
      continue;
    }
    do_update_firmware(i);
    if (g_iInterruptSignal) return stop_on_interrupt(g_ninfo[i].pbus_info);
  }

  if (fw_invalid_count == g_nRavevPorts) return kUpdateNothing;
  if (g_iFlag & kRunFlashFailed) {
    print_message("\nNIC firmware update completed with errors. \n");
    return kUpdateFailed;
  }
  if (g_iFlag & kRunFlashed) {
    print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
    return kUpdateDone;
  }
  if (pfwupg_fout) fflush(pfwupg_fout);
  return kUpdateDone;
}

int fwupg() {
  if (!open_event_log() || !take_flash_lock()) return kUpdateNothing;
  int list = build_NIC_list();
  if (list == kListFatal) return kUpdateNothing;  // already reported by the builder
  if (list != kListReady) {
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    fflush(pfwupg_fout);
    return list;
  }
  return update_listed_adapters();
}
