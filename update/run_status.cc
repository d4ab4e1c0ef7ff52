// The exit status of a run, read from its outcome.
#include "update/run_status.h"

#include <algorithm>

#include "common/exit_status.h"

namespace {

// std::all_of is true on an empty range, so an outcome with no adapters counts as every device
// failed; the apply table therefore fails a run with no devices.
bool every_device_failed(const RunOutcome& outcome) {
  return std::all_of(outcome.adapters.begin(), outcome.adapters.end(),
                     [](const AdapterOutcome& a) { return a.error.has_value(); });
}

int update_status(const RunOutcome& outcome) {
  // A stop ends the decision before any adapter is read: kNoneUsable is a failure, every other
  // stop, lock held and no Ravev adapter included, is refused.
  switch (outcome.stop) {
    case RunStop::kNone:
      break;
    case RunStop::kNoneUsable:
      return kLegacyFailed;
    default:
      return kLegacyRefused;
  }
  // failed is read before the cancel checks so a signal after a failed flash still reports
  // failure, e.g. {kFailed, kNotReached} with signal 15 gives kLegacyFailed, while the operator
  // quitting wins even over a failure.
  bool failed = outcome.any(AdapterResult::kFailed);
  if (outcome.cancelled) return kLegacyCancelled;
  if (outcome.signal) return failed ? kLegacyFailed : kLegacyCancelled;
  if (outcome.every_adapter_unasked()) return kLegacyRefused;
  return failed ? kLegacyFailed : kLegacyDone;
}

// Discovery ignores adapter results: a run that was not stopped is done, a setup error is refused,
// any other stop (no Ravev adapter, none usable, report not written) is a failure.
int discover_status(const RunOutcome& outcome) {
  switch (outcome.stop) {
    case RunStop::kNone:
      return kLegacyDone;
    case RunStop::kSetupError:
      return kLegacyRefused;
    default:
      return kLegacyFailed;
  }
}

int apply_status(const RunOutcome& outcome) {
  switch (outcome.stop) {
    case RunStop::kNone:
      break;
    case RunStop::kReportUnreadable:
      return kLegacyFailed;
    default:
      return kLegacyRefused;
  }
  // Any failed adapter, any adapter not reached or any signal means something the apply was to
  // flash was not flashed.
  bool not_flashed = outcome.any(AdapterResult::kFailed) ||
                     outcome.any(AdapterResult::kNotReached) || outcome.signal;
  return not_flashed || every_device_failed(outcome) ? kLegacyFailed : kLegacyDone;
}

}  // namespace

int legacy_status(const RunOutcome& outcome, Mode mode) {
  switch (mode) {
    case Mode::kCurrent:
      // -c refuses only on a setup error; every other stop, no Ravev adapter included, still ends
      // done.
      return outcome.stop == RunStop::kSetupError ? kLegacyRefused : kLegacyDone;
    case Mode::kDiscover:
      return discover_status(outcome);
    case Mode::kApply:
      return apply_status(outcome);
    case Mode::kUpdate:
    case Mode::kBatch:
    case Mode::kCheck:
    case Mode::kHistory:
      break;
  }
  // Update, batch, check and history all share the update table.
  return update_status(outcome);
}

int long_status(const RunOutcome& outcome, Mode mode) {
  // These stops map straight to their own statuses; kNoneUsable and any other stop fall through to
  // the adapter checks below.
  switch (outcome.stop) {
    case RunStop::kSetupError:
    case RunStop::kReportUnreadable:
      return kLongSetupError;
    case RunStop::kLockHeld:
      return kLongLockHeld;
    case RunStop::kNoRavev:
      return kLongNoAdapter;
    default:
      break;
  }
  // A catalogue error is a setup error in every mode, but only after the stops, so no Ravev
  // adapter with a catalogue error still gives kLongNoAdapter.
  if (!outcome.catalogue_error.empty()) return kLongSetupError;
  if (mode == Mode::kApply && outcome.adapters.empty()) return kLongSetupError;
  // -c only reports versions, so an adapter that cannot be read does not count against it.
  bool unusable_counts = mode != Mode::kCurrent;
  if (outcome.any(AdapterResult::kFailed) ||
      (unusable_counts && outcome.any(AdapterResult::kUnusable)))
    return kLongNotFlashed;
  // The signal check follows the failure check and precedes the not-reached one: signal 2 with
  // {kFailed, kNotReached} gives kLongNotFlashed, while signal 15 with {kFlashed, kNotReached}
  // gives kLongInterrupted.
  if (outcome.signal) return kLongInterrupted;
  if (outcome.any(AdapterResult::kNotReached)) return kLongNotFlashed;
  // kLongWouldFlash comes only in check mode and only when nothing failed, nothing was unusable
  // and no signal came.
  if (mode == Mode::kCheck && outcome.any(AdapterResult::kWouldFlash)) return kLongWouldFlash;
  return kLongDone;
}
