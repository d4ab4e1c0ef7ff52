// A run's outcome, one value built as the run goes: per adapter its identity, versions,
// action, result and error. The console summary, the JSON document, the event-log summary
// records and the exit status of a long-option run are all read from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/run_config.h"
#include "inventory/viviz_AZA.h"

struct FlashPlan;
struct UpdateDecision;

enum class AdapterResult { kFlashed, kWouldFlash, kSkipped, kFailed, kNotReached, kUnusable };

/// Why a run ended before it looked at adapters, or found none to look at.
enum class RunStop { kNone, kSetupError, kLockHeld, kNoRavev };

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
  time_t started = 0;
  time_t seconds = 0;
};

struct RunOutcome {
  RunStop stop = RunStop::kNone;
  std::string stop_reason;
  int signal = 0;  // the terminal signal that stopped the flashing, or 0
  std::vector<AdapterOutcome> adapters;

  /// Whether any image was written to any adapter.
  bool changed() const;
};

extern RunOutcome g_outcome;

/// The first stop of a run is kept; later ones are consequences of it.
void outcome_stop(RunStop stop, const std::string& reason);
/// Records what build_NIC_list returned: a fatal list or no Ravev adapter stops the run;
/// otherwise every Ravev adapter of g_ninfo is added, usable or not.
void outcome_record_list(int list_result);
/// Adds one adapter (or answered-report device) with its identity, versions and action.
AdapterOutcome& outcome_add(const nic_info& nic, std::string_view card_type,
                            std::optional<std::string> installed, AdapterResult result);
/// The adapter recorded under bus_id, or null.
AdapterOutcome* outcome_adapter(std::string_view bus_id);
/// The plan's version and images become the adapter's target.
void outcome_plan(AdapterOutcome& adapter, const FlashPlan& plan);

/// Records the update decision for the adapter at bus_id: skipped, or its target when it is
/// to be flashed (skipped with a reason when nothing is on offer).
void outcome_decided(std::string_view bus_id, const UpdateDecision& decision);
/// --check: the adapter decided for flashing would have been flashed.
void outcome_would_flash(std::string_view bus_id);
/// Records the start of an adapter's flash, then its end with write_firmware's result.
void outcome_flash_started(std::string_view bus_id);
void outcome_flash_ended(std::string_view bus_id, int result);
/// Around one adapter's flash: whether any of its tool runs wrote an image. (The run-state
/// bit kRunFlashed counts the whole run; it is kept as it was.)
void outcome_watch_writes();
bool outcome_watched_write();

/// The event-log summary of one adapter: bus ID, card type, versions before and after, the
/// images, the result and the seconds its flash took.
std::string summary_record(const AdapterOutcome& adapter);

/// "flashed", "would_flash", "skipped", "failed", "not_reached" or "unusable".
const char* result_name(AdapterResult result);

/// The exit status of a long-option run in mode: 1 setup error, 4 lock held, 5 no Ravev
/// adapter, 2 an adapter that was to be flashed was not, 3 interrupted, 100 --check found
/// an adapter to flash, else 0.
int long_mode_status(const RunOutcome& outcome, Mode mode);
