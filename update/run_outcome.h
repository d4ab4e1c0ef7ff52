// A run's outcome, one value built as the run goes and returned by its mode: per adapter its
// identity, versions, action, result and error. The exit statuses, the console summary, the
// Summary records, the JSON document and the reboot marker are all read from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/viviz_AZA.h"

struct FlashPlan;
struct FlashResult;

enum class AdapterResult { kFlashed, kWouldFlash, kSkipped, kFailed, kNotReached, kUnusable };

/// Why a run ended before it looked at adapters, or found none to look at.
enum class RunStop {
  kNone,
  kSetupError,        // bundle, event log, lock directory, catalogue, sysfs identifiers
  kLockHeld,          // another run holds the flashing lock
  kNoRavev,           // no Ravev adapter on the bus
  kNoneUsable,        // Ravev adapters, none with a readable version and card type
  kReportUnreadable,  // the answered report cannot be read
  kReportNotWritten,  // the discovery report cannot be written
};

struct AdapterOutcome {
  std::string bus_id;
  bool identity_known = false;  // the four PCI identifiers below were read
  uint32_t vendor = 0;
  uint32_t device = 0;
  uint32_t subsystem_vendor = 0;
  uint32_t subsystem_device = 0;
  std::string card_type;
  std::optional<std::string> name;       // the first fitting catalogue entry's name
  std::optional<std::string> installed;  // the version text as the tool (or report) gives it
  std::vector<std::string> offered;      // the offered version texts, lowest first
  std::optional<std::string> target;     // the version written, or to be written
  std::string action;                    // "upgrade", "rewrite", "downgrade" or "none"
  AdapterResult result = AdapterResult::kNotReached;
  std::optional<std::string> error;
  std::vector<std::string> images;  // the two image files of the target
  bool wrote = false;               // an image reached the adapter (also when the pair failed)
  bool unasked = false;             // a silent run found nothing newer and left it alone
  bool incomplete = false;          // its last flash did not complete (the journal says so)
  std::string failed_step;          // where a failed flash stopped: "prepare", "-o", "-b", "check"
  time_t seconds = 0;
};

struct RunOutcome {
  RunStop stop = RunStop::kNone;
  std::string stop_reason;
  bool cancelled = false;  // the operator quit at a question
  int signal = 0;          // the terminal signal that stopped the flashing, or 0
  std::vector<AdapterOutcome> adapters;
  // The catalogue's parser stopped at an error: the long options end with status 1 (the
  // legacy statuses keep their meaning).
  std::string catalogue_error;

  /// Whether any image was written to any adapter.
  bool changed() const;
  bool any(AdapterResult result) const;
  /// Whether a silent run found every adapter up to date and left them all alone.
  bool every_adapter_unasked() const;
  /// The first stop of a run is kept; later ones are consequences of it.
  void stop_with(RunStop stop, const std::string& reason);
};

/// The outcome of an adapter list as build_NIC_list left it: a fatal list or no Ravev
/// adapter stops the run; otherwise every Ravev adapter of g_ninfo, in list order, usable
/// (not reached yet) or not.
RunOutcome outcome_of_list(int list_result);
/// Whether build_NIC_list listed nic as a Ravev adapter, one that has a place in the outcome.
bool listed_in_outcome(const nic_info& nic);
/// One adapter (or answered-report device) with its identity, versions and action.
AdapterOutcome adapter_outcome(const nic_info& nic, std::string_view card_type,
                               std::optional<std::string> installed, AdapterResult result);
/// The plan's version and images become the adapter's target.
void outcome_plan(AdapterOutcome& adapter, const FlashPlan& plan);
/// What a flash came to: flashed or failed with its error and step, whether it wrote and left
/// the adapter incomplete, how long it took.
void outcome_flashed(AdapterOutcome& adapter, const FlashResult& flash, time_t seconds);

/// The event-log summary of one adapter: bus ID, card type, versions before and after, the
/// images, the result and the seconds its flash took.
std::string summary_record(const AdapterOutcome& adapter);

/// What --check says on standard output without --json: one line per adapter, what the run
/// would do with it, and a line when a reboot is pending.
std::string check_report(const RunOutcome& outcome, bool reboot_pending);

/// "flashed", "would_flash", "skipped", "failed", "not_reached" or "unusable".
const char* result_name(AdapterResult result);
