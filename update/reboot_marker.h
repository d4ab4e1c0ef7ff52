// The reboot marker: what a run that flashed leaves for the administrator and for motd.
#pragma once

#include <ctime>
#include <string>

#include "update/run_outcome.h"

/// The marker's JSON text: the time, this boot's ID, and per flashed adapter its bus ID, old
/// and new version.
std::string reboot_marker_text(const RunOutcome& outcome, time_t now, const std::string& boot_id);

/// Writes RUN/zomek/reboot-required (the marker text) and RUN/reboot-required (the file that
/// the system's own tools watch), each atomically through a temporary file in the same
/// directory; run_dir is "/run" on a real host. False, with the reason in *err, on failure.
bool write_reboot_marker(const std::string& run_dir, const RunOutcome& outcome, time_t now,
                         std::string* err);

/// Whether a marker's text says that a reboot is pending during the boot boot_id: it was
/// written in this boot. A marker that names no boot, or cannot be read as one, counts as
/// pending (a reboot too many is cheaper than firmware never activated); one of another boot
/// is stale.
bool marker_is_pending(std::string_view marker_text, const std::string& boot_id);

/// Whether RUN/zomek/reboot-required exists and is pending for this boot.
bool reboot_pending(const std::string& run_dir);

/// This boot's ID (kBootIdFile), or empty when it cannot be read.
std::string current_boot_id();
