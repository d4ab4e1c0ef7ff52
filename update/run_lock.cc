// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#include "update/run_lock.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "front/console.h"
#include "inventory/viviz_AZA.h"
#include "update/run_outcome.h"

bool take_flash_lock() {
  const char* path =
      host().is_directory("/run/lock") ? "/run/lock/zomek.lock" : "/var/lock/zomek.lock";
  int err = host().lock_until_exit(path);
  if (err == 0) return true;
  if (err == EWOULDBLOCK) {
    std::string text = strformat(
        "Another zomek run is flashing adapters on this host (%s is locked); nothing was "
        "flashed.\n",
        path);
    output().err(text);
    log_fwupg_event(pfwupg_fout, kTagError, text);
    outcome_stop(RunStop::kLockHeld, text.substr(0, text.size() - 1));
    return false;
  }
  std::string text =
      strformat("Cannot open the lock file %s (%s); going on without it.\n", path, strerror(err));
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagWarning, text);
  return true;
}
