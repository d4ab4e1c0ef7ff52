// How this run was asked for on the long-option command line; all defaults for the legacy one.
#pragma once

#include <string>

/// The mode a long-option command line selects; kLegacy for every legacy command line.
enum class LongMode { kLegacy, kBatch, kCheck, kCurrent, kApply };

struct RunConfig {
  LongMode mode = LongMode::kLegacy;
  bool force = false;      // --force: flash (or, with --check, count) every adapter
  bool json = false;       // --json: standard output holds one JSON document
  std::string log_file;    // --log FILE; empty: the event log in the working directory
  bool syslog = false;     // --syslog: every event-log record also goes to syslog(3)
  std::string apply_file;  // --apply FILE

  bool long_options() const { return mode != LongMode::kLegacy; }
  /// --check and --current write no firmware and run on without an event log.
  bool read_only() const { return mode == LongMode::kCheck || mode == LongMode::kCurrent; }
};

extern RunConfig g_run;

/// The event log's file name: --log FILE, else "viviz_AZA.log" in the working directory.
const char* event_log_path();
