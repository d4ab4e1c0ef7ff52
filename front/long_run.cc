// A long-option run: the same modes as the legacy command line, their outcome read into the
// exit status, the event-log summary, the reboot marker and the JSON document.
#include "front/long_run.h"

#include <string>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "front/console.h"
#include "front/json_report.h"
#include "front/long_options.h"
#include "front/modes.h"
#include "front/zomek.h"
#include "inventory/run_config.h"
#include "inventory/viviz_AZA.h"
#include "update/reboot_marker.h"
#include "update/run_outcome.h"
#include "zomek_version.h"

namespace {

// The legacy option bits that make the shared modes behave as the long mode asks.
ModeFunction prepare_mode(const RunConfig& config) {
  // Batch and check both run the update mode silently, and kOptForce joins the silent bit only
  // when the config asks for force, so the shared update code sees the same bits as a legacy -s or
  // -sF line.
  switch (config.mode) {
    case LongMode::kBatch:
    case LongMode::kCheck:
      g_iFlag = kOptSilent | (config.force ? kOptForce : 0);
      silent = 2;
      return kModeUpdate;
    case LongMode::kCurrent:
      g_iFlag = kOptCurrent;
      return kModeCurrent;
    case LongMode::kApply:
      g_iFlag = kOptApply;
      // Apply reads its report through the same global that the legacy -u option sets, so the
      // shared apply mode needs no separate path for the long grammar.
      g_XMLDiscoveryReport = config.apply_file;
      return kModeApply;
    case LongMode::kLegacy:
      break;
  }
  return nullptr;
}

// Writes one Summary record per adapter in g_outcome, tagged as an error when that adapter failed
// and as info otherwise, so it must run after the mode has filled g_outcome.
void log_summaries() {
  for (const AdapterOutcome& adapter : g_outcome.adapters)
    log_fwupg_event(pfwupg_fout, adapter.result == AdapterResult::kFailed ? kTagError : kTagInfo,
                    summary_record(adapter));
}

void leave_reboot_marker() {
  // Only batch and apply runs leave the marker, and only when the outcome changed something; a
  // failed write is reported on standard error and logged as a warning, but the exit status is
  // left alone.
  bool writes = g_run.mode == LongMode::kBatch || g_run.mode == LongMode::kApply;
  if (!writes || !g_outcome.changed()) return;
  std::string err;
  if (write_reboot_marker(kRunDir, g_outcome, host().now(), &err)) return;
  std::string text = "zomek: cannot leave the reboot marker: " + err + "\n";
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagWarning, text);
}

// The caller chooses the error; everything else in the context comes from the host, the catalogue
// file's hash and g_run's mode.
void write_json(int status, const std::optional<std::string>& error) {
  DocumentContext context;
  context.version = kZomekVersion;
  context.host = host().host_name();
  context.directory = host().working_directory();
  context.catalogue_sha256 = file_sha256(g_XMLFwFile);
  context.mode = mode_name(g_run.mode);
  context.error = error;
  context.status = status;
  write_document(json_document(g_outcome, context));
}

// A refused command line: the reason on standard error, and the document when asked for.
int refuse(const std::string& reason) {
  output().err("zomek: " + reason + "\n");
  if (g_run.json) {
    // The mode is reset before the document is written, so a refused line never names whatever
    // mode the partial parse left in the config.
    g_run.mode = LongMode::kLegacy;
    write_json(1, reason);
  }
  return 1;
}

}  // namespace

int run_long_options(int argc, char** argv) {
  LongCommandLine line;
  std::string err;
  bool parsed = parse_long_options(argc, argv, &line, &err);
  // g_run takes the config even when the parse failed, so refuse can read its json flag; document
  // mode begins before any output, including the refusal.
  g_run = line.config;
  if (g_run.json) begin_document_mode();
  if (!parsed) return refuse(err + " (zomek --help shows the usage)");
  // Version and help return 0 before the banner, and no mode runs.
  if (line.action == LongAction::kVersion) {
    output().out(version_line());
    return 0;
  }
  if (line.action == LongAction::kHelp) {
    output().out(long_help_text());
    return 0;
  }

  ModeFunction mode = prepare_mode(g_run);
  print_banner();
  // The order matters: the mode fills g_outcome, then the status, summaries, marker and document
  // all read that same outcome.
  mode();
  int status = long_mode_status(g_outcome, g_run.mode);
  log_summaries();
  leave_reboot_marker();
  if (g_run.json) {
    std::optional<std::string> error;
    // The document carries an error only when the run stopped, and then it is the stop's own
    // reason.
    if (g_outcome.stop != RunStop::kNone) error = g_outcome.stop_reason;
    write_json(status, error);
  }
  return status;
}
