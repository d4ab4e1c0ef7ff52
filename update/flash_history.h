// The flash history: a line as each adapter's flash starts and one as it ends, read from the
// run's outcome; and the listing of `zomek --history`, read back from those lines.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/history_file.h"
#include "inventory/run_config.h"
#include "update/run_outcome.h"

/// What every history line of one run shares.
struct HistoryRun {
  std::string run_id;  // pairs the two lines of one flash, also of runs in the same second
  std::string host;
  std::string boot_id;
  std::string version;
  std::string mode;  // "update" (every legacy update form), "batch" or "apply"
  std::optional<std::string> catalogue_sha256;
  std::optional<std::string> signing_key;  // the fingerprint of the key that verified the bundle
};

enum class HistoryMark { kStart, kEnd };

/// The line of adapter's flash, started at started: as it starts (its result "started") or
/// as it ended ("flashed", "failed" with the step and reason, or "check_failed"). One JSON
/// object and a newline.
std::string history_line(const HistoryRun& run, const AdapterOutcome& adapter, time_t started,
                         HistoryMark mark);

/// The flashes the history tells of, oldest first: one object per flash, its end line's (or,
/// for a flash that started and never ended, its start line's with the result "interrupted").
struct HistoryListing {
  std::vector<std::string> entries;  // each a JSON object's text
  std::vector<std::string> warnings;
};

/// Reads history texts (oldest first): lines are paired by run ID and bus ID; a line that is
/// not such a record is skipped with a warning naming its file and line number.
HistoryListing history_listing(const std::vector<HistoryText>& texts);

/// The table for people: time, bus ID, from -> to, result (with the step and reason).
std::string history_table(const HistoryListing& listing);

/// The JSON document of `--history --json`, one line: schema, zomek, host, mode "history",
/// entries, warnings, error, status.
std::string history_document(const HistoryListing& listing, const std::string& version,
                             const std::string& host, const std::optional<std::string>& error,
                             int status);

/// This run's history context: the run's ID (read once per run from kRunIdSource), host,
/// boot, version, mode and the catalogue's digest.
HistoryRun history_run(Mode mode);
/// Forgets the run's context: the next flash of this process starts a new run.
void begin_history_run();
/// Appends the start or end line of adapter's flash; a line that cannot be written is said on
/// standard error and in the event log, and the run goes on.
void record_flash(const AdapterOutcome& adapter, time_t started, HistoryMark mark);
