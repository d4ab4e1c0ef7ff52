// The program's run: either command line read into one RunConfig, then one entry for every
// mode: banner, bundle trust, event log, lock, mode, and the outcome's statuses and records.
#include "front/zomek.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/bundle_signature.h"
#include "common/console.h"
#include "common/eprom_tool.h"
#include "common/exit_status.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "front/bundle_trust.h"
#include "front/json_report.h"
#include "front/long_options.h"
#include "front/modes.h"
#include "front/options.h"
#include "inventory/run_config.h"
#include "inventory/viviz_AZA.h"
#include "update/flash_history.h"
#include "update/metrics.h"
#include "update/reboot_marker.h"
#include "update/run_lock.h"
#include "update/run_outcome.h"
#include "update/run_status.h"
#include "zomek_version.h"

void print_banner() {
  char rule[100];
  memset(rule, '#', sizeof rule);
  rule[0] = '\n';
  rule[99] = '\n';
  output().out({rule, sizeof rule});
  output().out(
      "Qorvex Ravev OPA Online Firmware Upgrade Utility for Linux\n"
      "Copyright (C) Qorvex Corporation. All rights reserved.\n");
  memset(rule, '#', sizeof rule);
  rule[98] = '\n';
  rule[99] = '\n';
  output().out({rule, sizeof rule});
}

namespace {

constexpr int32_t kAllOptions =
    kOptCurrent | kOptSilent | kOptForce | kOptP | kOptYes | kOptDiscover | kOptApply;

// Options that may not be given together: if the first option is set, none of the mask.
struct Exclusion {
  int32_t option;
  int32_t forbidden;
};
constexpr Exclusion kExclusions[] = {
    {kOptSilent, kOptCurrent | kOptP | kOptYes | kOptDiscover},
    {kOptForce, kOptCurrent | kOptP | kOptYes | kOptDiscover | kOptApply},
    {kOptYes, kOptCurrent | kOptForce | kOptP | kOptDiscover | kOptApply},
    {kOptP, kOptCurrent | kOptSilent | kOptForce | kOptDiscover | kOptApply},
};
static_assert(kExclusions[0].forbidden == 0x39 && kExclusions[1].forbidden == 0x79 &&
              kExclusions[2].forbidden == 0x6d && kExclusions[3].forbidden == 0x67);

// What each mode may not be combined with. -s may join -u (the word -su FILE).
constexpr int32_t kCurrentForbids = kAllOptions & ~kOptCurrent;
constexpr int32_t kDiscoverForbids = kAllOptions & ~kOptDiscover;
constexpr int32_t kApplyForbids = kAllOptions & ~(kOptApply | kOptSilent);
static_assert(kCurrentForbids == 0x7e && kDiscoverForbids == 0x5f && kApplyForbids == 0x3d);

// What reading a command line came to.
enum class Verdict {
  kRun,
  kNoOp,                // the boot-setting form: nothing to do, status 0
  kRefused,             // the usage text (legacy) or the reason (long options), status 1
  kRefusedAndSaid,      // refused, the usage text already printed
  kRefusedAfterBanner,  // an exclusion rule: the banner, then the usage text
  kVersion,
  kHelp,
};

struct CommandLine {
  Verdict verdict = Verdict::kRun;
  RunConfig config;
  std::string reason;  // why a long-option line was refused
};

bool excluded(int32_t flags) {
  for (const Exclusion& rule : kExclusions)
    if ((flags & rule.option) && (flags & rule.forbidden)) return true;
  if (flags & kOptCurrent) return flags & kCurrentForbids;
  if (flags & kOptDiscover) return flags & kDiscoverForbids;
  if (flags & kOptApply) return flags & kApplyForbids;
  return false;
}

Mode legacy_mode(int32_t flags) {
  if (flags & kOptCurrent) return Mode::kCurrent;
  if (flags & kOptDiscover) return Mode::kDiscover;
  if (flags & kOptApply) return Mode::kApply;
  return Mode::kUpdate;
}

// The legacy grammar: the pre-check, the option letters into g_iFlag, the exclusion rules.
CommandLine read_legacy(int argc, char** argv) {
  CommandLine line;
  switch (verify_cmd_line_options(argc, argv)) {
    case kCmdLineRefused:
      line.verdict = Verdict::kRefused;
      return line;
    case kCmdLineNoOp:
      line.verdict = Verdict::kNoOp;
      return line;
  }
  if (!parse_options(argc, argv)) {
    line.verdict = Verdict::kRefusedAndSaid;
    return line;
  }
  if (excluded(g_iFlag)) line.verdict = Verdict::kRefusedAfterBanner;
  line.config.mode = legacy_mode(g_iFlag);
  line.config.force = g_iFlag & kOptForce;
  return line;
}

CommandLine read_long(int argc, char** argv) {
  CommandLine line;
  LongCommandLine parsed;
  bool taken = parse_long_options(argc, argv, &parsed, &line.reason);
  line.config = parsed.config;
  if (!taken)
    line.verdict = Verdict::kRefused;
  else if (parsed.action == LongAction::kVersion)
    line.verdict = Verdict::kVersion;
  else if (parsed.action == LongAction::kHelp)
    line.verdict = Verdict::kHelp;
  return line;
}

// The option bits that the console writer and the decision read, for a long-option mode.
int32_t long_option_bits(const RunConfig& config) {
  switch (config.mode) {
    case Mode::kBatch:
    case Mode::kCheck:
      return kOptSilent | (config.force ? kOptForce : 0);
    case Mode::kCurrent:
      return kOptCurrent;
    case Mode::kApply:
      return kOptApply;
    case Mode::kUpdate:
    case Mode::kDiscover:
    case Mode::kHistory:
      break;
  }
  return 0;
}

void write_json(const RunConfig& config, const RunOutcome& outcome, int status, bool refused_line) {
  DocumentContext context;
  context.version = kZomekVersion;
  context.host = host().host_name();
  context.directory = host().working_directory();
  context.catalogue_sha256 = file_sha256(g_XMLFwFile);
  context.bundle_signed = bundle_signature().verified;
  if (context.bundle_signed) context.signing_key = bundle_signature().fingerprint;
  if (!refused_line) {
    context.mode = mode_name(config.mode);
    context.reboot_pending = reboot_pending(kRunDir);
  }
  if (!outcome.stop_reason.empty())
    context.error = outcome.stop_reason;
  else if (!outcome.catalogue_error.empty())
    context.error = outcome.catalogue_error;
  context.status = status;
  write_document(json_document(outcome, context));
}

// A refused long-option line: the reason on standard error, and the document when asked for.
int refuse_long(const CommandLine& line) {
  std::string reason = line.reason + " (zomek --help shows the usage)";
  output().err("zomek: " + reason + "\n");
  if (line.config.json) {
    RunOutcome outcome;
    outcome.stop_with(RunStop::kSetupError, reason);
    write_json(line.config, outcome, kLongSetupError, true);
  }
  return kLongSetupError;
}

void log_summaries(const RunOutcome& outcome) {
  for (const AdapterOutcome& adapter : outcome.adapters)
    log_fwupg_event(pfwupg_fout, adapter.result == AdapterResult::kFailed ? kTagError : kTagInfo,
                    summary_record(adapter));
}

void leave_reboot_marker(const RunOutcome& outcome) {
  if (!outcome.changed()) return;
  std::string err;
  if (write_reboot_marker(kRunDir, outcome, host().now(), &err)) return;
  std::string text = "zomek: cannot leave the reboot marker: " + err + "\n";
  output().err(text);
  log_fwupg_event(pfwupg_fout, kTagWarning, text);
}

// When this run started, for its metrics.
time_t run_started = 0;

// The metrics are for monitoring: a file that cannot be written is said, and the run's status
// stays the run's own.
void leave_metrics(const std::string& path, const RunOutcome& outcome, int status) {
  time_t now = host().now();
  MetricsContext context{.catalogue_sha256 = file_sha256(g_XMLFwFile),
                         .reboot_pending = reboot_pending(kRunDir),
                         .status = status,
                         .finished = now,
                         .duration = now - run_started};
  std::string err;
  if (write_metrics_file(path, metrics_text(outcome, context), &err)) return;
  output().err("zomek: cannot write the metrics to " + path + ": " + err + "\n");
}

// The end of a long-option run: its status, the Summary records, the marker, the metrics,
// the document.
int finish_long(const RunConfig& config, const RunOutcome& outcome) {
  int status = long_status(outcome, config.mode);
  if (!config.read_only()) log_summaries(outcome);
  if (config.mode == Mode::kBatch || config.mode == Mode::kApply) leave_reboot_marker(outcome);
  if (!config.metrics_file.empty()) leave_metrics(config.metrics_file, outcome, status);
  if (config.json)
    write_json(config, outcome, status, false);
  else if (config.mode == Mode::kCheck && outcome.stop == RunStop::kNone)
    output().out(check_report(outcome, reboot_pending(kRunDir)));
  return status;
}

int finish(const RunConfig& config, const RunOutcome& outcome) {
  return config.long_options ? finish_long(config, outcome) : legacy_status(outcome, config.mode);
}

// A run that the guards stopped before its mode started.
int stop_before_mode(const RunConfig& config, RunStop stop, const std::string& reason) {
  RunOutcome outcome;
  outcome.stop_with(stop, reason);
  return finish(config, outcome);
}

void log_signer() {
  const BundleSignature& signature = bundle_signature();
  if (signature.verified)
    log_fwupg_event(pfwupg_fout, kTagInfo,
                    strformat("Bundle signed: %s verified by key %s (%s)\n", kImageSumsSignature,
                              signature.fingerprint.c_str(), signature.key_file.c_str()));
}

// The guards every mode passes, in this order, whichever command line asked for it. The
// history is zomek's own record, not the bundle's: its listing passes none.
int run(const RunConfig& config) {
  if (config.mode == Mode::kHistory) return list_history(config.json);
  run_started = host().now();
  begin_history_run();
  std::vector<std::string> overridden;
  std::string why;
  if (!bundle_is_trusted(&overridden, &why))
    return stop_before_mode(config, RunStop::kSetupError, why);
  if (config.long_options && !bundle_is_present(&why))
    return stop_before_mode(config, RunStop::kSetupError, why);
  eprom_tool();  // opened now, just after its check: every run of it runs this file
  std::vector<std::string> signature_warnings;
  if (!bundle_signature_accepted(config.flashes(), &signature_warnings, &why))
    return stop_before_mode(config, RunStop::kSetupError, why);
  configure_event_log(event_log_path(config), config.syslog);
  if (!config.read_only()) {
    if (!open_event_log(&why)) return stop_before_mode(config, RunStop::kSetupError, why);
    for (const auto* warnings : {&overridden, &signature_warnings})
      for (const std::string& warning : *warnings)
        log_fwupg_event(pfwupg_fout, kTagWarning, warning);
    log_signer();
  }
  if (config.flashes()) {
    LockResult lock = take_flash_lock(&why);
    if (lock != LockResult::kTaken)
      return stop_before_mode(
          config, lock == LockResult::kHeld ? RunStop::kLockHeld : RunStop::kSetupError, why);
  }
  return finish(config, mode_function(config.mode)());
}

}  // namespace

int run_zomek(int argc, char** argv) {
  bool long_line = has_long_option(argc, argv);
  CommandLine line = long_line ? read_long(argc, argv) : read_legacy(argc, argv);
  if (long_line && line.config.json) begin_document_mode();
  switch (line.verdict) {
    case Verdict::kNoOp:
      return kLegacyDone;
    case Verdict::kRefusedAndSaid:
      return kLegacyRefused;
    case Verdict::kRefused:
      if (long_line) return refuse_long(line);
      usage();
      return kLegacyRefused;
    case Verdict::kVersion:
      output().out(version_line());
      return 0;
    case Verdict::kHelp:
      output().out(long_help_text());
      return 0;
    case Verdict::kRefusedAfterBanner:
      print_banner();
      usage();
      return kLegacyRefused;
    case Verdict::kRun:
      break;
  }
  g_run = line.config;
  if (long_line) {
    g_iFlag = long_option_bits(line.config);
    if (line.config.mode == Mode::kApply) g_XMLDiscoveryReport = line.config.apply_file;
  }
  print_banner();
  return run(line.config);
}
