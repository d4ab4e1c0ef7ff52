// Shutdown and sleep held off while an adapter is written.
#include "common/shutdown_inhibitor.h"

#include <string>

#include "common/console.h"
#include "common/host.h"

namespace {

// One flag for the whole file, so the warning is given once across all inhibitors until
// reset_shutdown_inhibitor clears it.
bool warned = false;

}  // namespace

ShutdownInhibitor::ShutdownInhibitor() {
  std::string why;
  fd_ = host().inhibit_shutdown(&why);
  if (fd_ >= 0 || warned) return;
  warned = true;
  log_fwupg_event(pfwupg_fout, kTagWarning,
                  "No shutdown inhibitor (" + why + "): a shutdown meanwhile is not held off\n");
}

ShutdownInhibitor::~ShutdownInhibitor() {
  // A negative descriptor means no inhibitor was obtained, so there is nothing to close.
  if (fd_ < 0) return;
  int err = 0;
  host().close_file(fd_, &err);
}

void reset_shutdown_inhibitor() { warned = false; }
