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
#include "update/run_outcome.h"

std::optional<UpdateDecision> select_adapter(nic_info& nic) {
  if (!(nic.flags & kNicUsable)) return std::nullopt;

  for (const OfferedFirmware& entry : nic.offered) {
    const std::string& image = entry.main_image;
    if (image.empty() || image.find("n/a") != std::string::npos)
      log_fwupg_event(pfwupg_fout, kTagWarning,
                      strformat("Failed to get firmware image filename from %s\n", g_XMLFwFile));
    else
      nic.pFwPath = image;
  }

  UpdateDecision decision = decide_update(nic);
  switch (decision.answer) {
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
  return decision;
}

int select_firmware(uint32_t uNicIdx) {
  select_adapter(g_ninfo[uNicIdx]);
  return 0;
}

namespace {

// A signal arrived while an adapter was being written: that adapter was finished, nothing
// more is flashed, and the run ends as if the operator had quit.
int stop_on_interrupt(const std::string& last_written) {
  g_outcome.signal = g_iInterruptSignal;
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
  int up_to_date_skipped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    nic_info& nic = g_ninfo[i];
    std::optional<UpdateDecision> decision;
    if (!(g_iFlag & kRunStopAsking)) decision = select_adapter(nic);
    if (g_iFlag & kRunCancelled) {
      print_message("\nFirmware upgrade cancelled by User \n");
      return kUpdateCancelled;
    }
    if (!decision) continue;
    if (decision->up_to_date_skipped) ++up_to_date_skipped;
    outcome_decided(nic.pbus_info, *decision);
    if (!decision->flash()) continue;
    if (g_run.mode == Mode::kCheck) {  // decides as a batch run, writes nothing
      outcome_would_flash(nic.pbus_info);
      continue;
    }
    outcome_flash_started(nic.pbus_info);
    outcome_flash_ended(nic.pbus_info, flash_selected(nic, decision->plan));
    if (g_iInterruptSignal) return stop_on_interrupt(nic.pbus_info);
  }

  if (up_to_date_skipped == g_nRavevPorts) return kUpdateNothing;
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
  int list = build_NIC_list();
  outcome_record_list(list);
  if (list == kListFatal) return kUpdateNothing;  // already reported by the builder
  if (list != kListReady) {
    print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
    fflush(pfwupg_fout);
    return list;
  }
  return update_listed_adapters();
}
