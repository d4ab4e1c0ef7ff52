// The run's metrics in the node exporter's textfile format, read from the run's outcome.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "update/run_outcome.h"

/// One metric family: its name, its labels and its HELP text, which README and zomek(8) show.
/// Every family is a gauge.
struct MetricFamily {
  const char* name;
  const char* labels;  // comma-separated, or empty
  const char* help;
};

/// In the order of the text.
enum MetricIndex {
  kAdapterInfo,
  kUpdatePending,
  kIncompleteFlash,
  kRebootPending,
  kLastRunStatus,
  kLastRunTimestamp,
  kLastRunDuration,
  kBundleInfo,
};

inline constexpr MetricFamily kMetricFamilies[] = {
    {"zomek_adapter_info", "bus_id,card_type,installed,target,action",
     "1 for each Ravev adapter; its card type, installed version, target and action in the "
     "labels (empty when unknown)"},
    {"zomek_adapter_update_pending", "bus_id",
     "1 when the catalogue offers the adapter a newer version than it runs after the run, or "
     "`--check` would flash it"},
    {"zomek_adapter_incomplete_flash", "bus_id",
     "1 when the adapter's last flash did not complete"},
    {"zomek_reboot_pending", "", "1 when firmware flashed since the last boot waits for a reboot"},
    {"zomek_last_run_status", "", "the exit status of the run that wrote the file"},
    {"zomek_last_run_timestamp_seconds", "", "when that run ended, in seconds since the epoch"},
    {"zomek_last_run_duration_seconds", "", "how long that run took, in seconds"},
    {"zomek_bundle_info", "catalogue_sha256",
     "1, with the SHA-256 of the bundle's catalogue in the label; left out when the catalogue "
     "was not read"},
};

/// What the metrics say beside the adapters.
struct MetricsContext {
  std::optional<std::string> catalogue_sha256;  // no zomek_bundle_info when not read
  bool reboot_pending = false;
  int status = 0;
  time_t finished = 0;  // seconds since the epoch
  time_t duration = 0;  // seconds
};

/// The text: each family's HELP and TYPE lines, then its samples; a family without a sample
/// (no adapter) is left out.
std::string metrics_text(const RunOutcome& outcome, const MetricsContext& context);

/// A label value as the exposition format quotes it: backslash, double quote and newline
/// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string metric_label_value(std::string_view text);

/// Replaces path with text atomically, readable by all (the exporter runs as its own user):
/// a temporary ".NAME.XXXXXX" in the same directory, which the textfile collector never
/// reads, renamed over it. False with the reason in *err.
bool write_metrics_file(const std::string& path, const std::string& text, std::string* err);
