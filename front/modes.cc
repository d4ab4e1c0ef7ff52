// The function of each mode.
#include "front/modes.h"

#include "common/exit_status.h"
#include "common/history_file.h"
#include "common/host.h"
#include "common/output.h"
#include "discovery/apply.h"
#include "discovery/discover.h"
#include "update/driver.h"
#include "update/flash_history.h"
#include "update/show_current.h"
#include "zomek_version.h"

// Update, batch and check all fall through to fwupg after the switch; history maps to a lambda
// that returns an empty RunOutcome.
ModeFunction mode_function(Mode mode) {
  switch (mode) {
    case Mode::kCurrent:
      return show_current;
    case Mode::kDiscover:
      return discover_HW;
    case Mode::kApply:
      return read_discovery_report;
    case Mode::kHistory:  // never run as a mode function (list_history)
      return [] { return RunOutcome{}; };
    case Mode::kUpdate:
    case Mode::kBatch:
    case Mode::kCheck:
      break;
  }
  return fwupg;
}

int list_history(bool json) {
  std::vector<std::string> unreadable;
  HistoryListing listing = history_listing(read_history_texts(&unreadable));
  // Any unreadable history file makes the status kLongSetupError, and the first unreadable message
  // becomes the document's error.
  int status = unreadable.empty() ? kLongDone : kLongSetupError;
  std::optional<std::string> error;
  if (!unreadable.empty()) error = unreadable.front();
  for (const std::string& warning : unreadable) output().err("zomek: " + warning + "\n");
  for (const std::string& warning : listing.warnings)
    output().err("zomek: WARNING: " + warning + "\n");
  // The unreadable messages are put ahead of the listing's own warnings in the document only after
  // both were printed, so each warning reaches standard error once.
  listing.warnings.insert(listing.warnings.begin(), unreadable.begin(), unreadable.end());
  if (json)
    write_document(history_document(listing, kZomekVersion, host().host_name(), error, status));
  else
    output().out(history_table(listing));
  return status;
}
