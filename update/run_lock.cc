// One flashing run at a time: the exclusive lock taken by every mode that may flash.
#include "update/run_lock.h"

#include <cerrno>
#include <cstring>

#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/trusted_files.h"
#include "inventory/viviz_AZA.h"

namespace {

// Says why no lock was taken.
LockResult report(LockResult result, const std::string& text, std::string* why) {
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
  *why = text.substr(0, text.size() - 1);
  return result;
}

}  // namespace

// The directory is checked or made first, so the lock file is never opened in one that
// prepare_private_directory refuses.
LockResult take_flash_lock(std::string* why) {
  std::string refusal;
  if (!prepare_private_directory(kLockDirectory, kLockDirectoryMode, &refusal))
    return report(
        LockResult::kFailed,
        strformat("Cannot take the flashing lock: %s; nothing was flashed.\n", refusal.c_str()),
        why);
  // Returns 0 or an errno; the lock is kept for the rest of the process, so no unlock follows.
  int err = host().lock_until_exit(kLockFile);
  if (err == 0) return LockResult::kTaken;
  // EWOULDBLOCK alone means another run holds the lock. Any other errno, such as EACCES or ELOOP,
  // is a failure reported with its strerror text.
  if (err == EWOULDBLOCK)
    return report(LockResult::kHeld,
                  strformat("Another zomek run is flashing adapters on this host (%s is locked); "
                            "nothing was flashed.\n",
                            kLockFile),
                  why);
  return report(LockResult::kFailed,
                strformat("Cannot open the lock file %s (%s); nothing was flashed.\n", kLockFile,
                          strerror(err)),
                why);
}
