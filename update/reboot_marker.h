// The reboot marker: what a run that flashed leaves for the administrator and for motd.
#pragma once

#include <ctime>
#include <string>

#include "update/run_outcome.h"

/// The marker's JSON text: the time, and per flashed adapter its bus ID, old and new version.
std::string reboot_marker_text(const RunOutcome& outcome, time_t now);

/// Writes RUN/zomek/reboot-required (the marker text) and RUN/reboot-required (the file that
/// the system's own tools watch), each atomically through a temporary file in the same
/// directory; run_dir is "/run" on a real host. False, with the reason in *err, on failure.
bool write_reboot_marker(const std::string& run_dir, const RunOutcome& outcome, time_t now,
                         std::string* err);
