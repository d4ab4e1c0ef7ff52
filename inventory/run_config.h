// How this run was asked for: the mode and options either command line selected.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

/// The mode of a run. The legacy command line selects kUpdate (every update form), kCurrent,
/// kDiscover or kApply; the long options kBatch, kCheck, kCurrent, kApply or kHistory.
enum class Mode { kUpdate, kBatch, kCheck, kCurrent, kDiscover, kApply, kHistory };

struct RunConfig {
  bool long_options = false;  // the long-option command line
  Mode mode = Mode::kUpdate;
  bool force = false;                // --force: flash (or, with --check, count) every adapter
  bool json = false;                 // --json: standard output holds one JSON document
  std::string log_file;              // --log FILE; empty: the event log in the working directory
  bool syslog = false;               // --syslog: every event-log record also goes to syslog(3)
  std::string apply_file;            // --apply FILE
  std::vector<std::string> devices;  // --device BUS, each a bus ID; empty: every adapter
  std::string pinned_version;        // --version V: the version to write; empty: the newest
  std::string metrics_file;          // --metrics FILE: the node exporter's textfile; empty: none

  /// Whether --device leaves the adapter at bus_id to this run (every one without --device).
  bool selects(const std::string& bus_id) const {
    return devices.empty() || std::find(devices.begin(), devices.end(), bus_id) != devices.end();
  }

  /// --check, --current and --history write nothing: no event log, no error file, no lock.
  bool read_only() const {
    return mode == Mode::kCheck || mode == Mode::kHistory ||
           (long_options && mode == Mode::kCurrent);
  }
  /// The modes that may write firmware take the flashing lock.
  bool flashes() const {
    return mode == Mode::kUpdate || mode == Mode::kBatch || mode == Mode::kApply;
  }
};

extern RunConfig g_run;

/// The event log's file name: --log FILE, else "viviz_AZA.log" in the working directory.
std::string event_log_path(const RunConfig& config);
