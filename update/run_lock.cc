// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#include "update/run_lock.h"

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/trusted_files.h"
#include "front/console.h"
#include "inventory/viviz_AZA.h"
#include "update/run_outcome.h"

namespace {

// Says why no lock was taken, and ends the run's outcome with the stop it makes.
bool report(RunStop stop, const std::string& text) {
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
  outcome_stop(stop, text.substr(0, text.size() - 1));
  return false;
}

}  // namespace

bool take_flash_lock() {
  std::string why;
  if (!prepare_private_directory(kLockDirectory, &why))
    return report(
        RunStop::kSetupError,
        strformat("Cannot take the flashing lock: %s; nothing was flashed.\n", why.c_str()));
  int err = host().lock_until_exit(kLockFile);
  if (err == 0) return true;
  if (err == EWOULDBLOCK)
    return report(RunStop::kLockHeld,
                  strformat("Another zomek run is flashing adapters on this host (%s is locked); "
                            "nothing was flashed.\n",
                            kLockFile));
  return report(RunStop::kSetupError,
                strformat("Cannot open the lock file %s (%s); nothing was flashed.\n", kLockFile,
                          strerror(err)));
}
