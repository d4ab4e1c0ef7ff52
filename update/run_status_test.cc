// Tests of the exit statuses read from a run's outcome, both command lines.
#include "update/run_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "common/exit_status.h"

namespace {

using R = AdapterResult;

// Whether the documents (README, --help, zomek(8)) list the status among rows.
bool documented(std::span<const StatusMeaning> rows, int status) {
  // A status counts as documented when any row of the table holds it.
  return std::any_of(rows.begin(), rows.end(),
                     [status](const StatusMeaning& row) { return row.status == status; });
}

// Every mode not named here shares the update table, matching the modes legacy_status sends to
// update_status.
std::span<const StatusMeaning> legacy_rows(Mode mode) {
  switch (mode) {
    case Mode::kCurrent:
      return kLegacyCurrentStatuses;
    case Mode::kDiscover:
      return kLegacyDiscoveryStatuses;
    case Mode::kApply:
      return kLegacyApplyStatuses;
    default:
      return kLegacyUpdateStatuses;
  }
}

// One case of the long-status table: signal is a signal number with 0 for none, status is the
// expected result, and catalogue_error is set only by the cases that test an unreadable catalogue.
struct StatusCase {
  const char* name;
  Mode mode;
  RunStop stop;
  int signal;
  std::vector<AdapterResult> results;
  int status;
  const char* catalogue_error = "";
};

class LongStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(LongStatus, FollowsTheOutcome) {
  const StatusCase& c = GetParam();
  RunOutcome outcome;
  outcome.stop = c.stop;
  outcome.signal = c.signal;
  outcome.catalogue_error = c.catalogue_error;
  // Each result becomes an adapter with only its result set; bus id, versions and error stay
  // default because long_status reads only the results.
  for (AdapterResult result : c.results) outcome.adapters.push_back({.result = result});
  int status = long_status(outcome, c.mode);
  EXPECT_EQ(status, c.status);
  // Every status produced must also appear in the documented long-options table, so a status added
  // to long_status without a documented row fails here.
  EXPECT_TRUE(documented(kLongStatuses, status)) << status;
}

constexpr Mode kBatch = Mode::kBatch, kCheck = Mode::kCheck, kCurrent = Mode::kCurrent,
               kApply = Mode::kApply;
// kGo names the case where the run was not stopped.
constexpr RunStop kGo = RunStop::kNone;

// Each case gives name, mode, stop, signal, results, expected status and an optional catalogue
// error; the last lambda makes name the test's name, so names must be unique identifiers. E.g.
// CheckUnusableWins: check mode with {kWouldFlash, kUnusable} gives 2, because the unusable test
// comes before the would-flash one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongStatus,
    testing::Values(
        StatusCase{"AllFlashed", kBatch, kGo, 0, {R::kFlashed, R::kFlashed}, 0},
        StatusCase{"NothingNeeded", kBatch, kGo, 0, {R::kSkipped, R::kSkipped}, 0},
        StatusCase{"SetupError", kBatch, RunStop::kSetupError, 0, {}, 1},
        StatusCase{"OneFailed", kBatch, kGo, 0, {R::kFlashed, R::kFailed}, 2},
        StatusCase{"UnusableInBatch", kBatch, kGo, 0, {R::kFlashed, R::kUnusable}, 2},
        StatusCase{"UnusableInCurrent", kCurrent, kGo, 0, {R::kSkipped, R::kUnusable}, 0},
        StatusCase{"Interrupted", kBatch, kGo, 15, {R::kFlashed, R::kNotReached}, 3},
        StatusCase{"InterruptedAfterFailure", kBatch, kGo, 2, {R::kFailed, R::kNotReached}, 2},
        StatusCase{"LockHeld", kBatch, RunStop::kLockHeld, 0, {}, 4},
        StatusCase{"NoRavev", kBatch, RunStop::kNoRavev, 0, {}, 5},
        StatusCase{"NoRavevCurrent", kCurrent, RunStop::kNoRavev, 0, {}, 5},
        StatusCase{"CheckWouldFlash", kCheck, kGo, 0, {R::kSkipped, R::kWouldFlash}, 100},
        StatusCase{"CheckNothing", kCheck, kGo, 0, {R::kSkipped}, 0},
        StatusCase{"CheckUnusableWins", kCheck, kGo, 0, {R::kWouldFlash, R::kUnusable}, 2},
        StatusCase{"ApplyFailed", kApply, kGo, 0, {R::kSkipped, R::kFailed}, 2},
        StatusCase{"ApplyNoDevices", kApply, kGo, 0, {}, 1},
        StatusCase{"UnparsableCatalogueInBatch", kBatch, kGo, 0, {R::kFlashed}, 1, "cannot"},
        StatusCase{"UnparsableCatalogueInCheck", kCheck, kGo, 0, {R::kSkipped}, 1, "cannot"},
        StatusCase{"UnparsableCatalogueInCurrent", kCurrent, kGo, 0, {R::kSkipped}, 1, "cannot"},
        StatusCase{"UnparsableCatalogueInApply", kApply, kGo, 0, {R::kFlashed}, 1, "cannot"},
        StatusCase{"UnparsableCatalogueWithNoRavev", kCheck, RunStop::kNoRavev, 0, {}, 5, "no"},
        StatusCase{"ApplyReportUnreadable", kApply, RunStop::kReportUnreadable, 0, {}, 1},
        StatusCase{
            "NoneUsableCountsAsNotFlashed", kBatch, RunStop::kNoneUsable, 0, {R::kUnusable}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The legacy statuses of every mode, as the update, -c, -d and -u have always ended.
struct LegacyCase {
  // Fields after status have defaults so most rows end at the status; cancelled stands for the
  // operator quitting, and all_unasked sets unasked on every adapter.
  const char* name;
  Mode mode;
  RunStop stop;
  std::vector<AdapterResult> results;
  int status;
  bool cancelled = false;
  int signal = 0;
  bool all_unasked = false;
  bool all_errors = false;  // every device carries an error (apply: none succeeded)
};

class LegacyStatus : public testing::TestWithParam<LegacyCase> {};

// Builds an outcome from the case and checks both the expected status and that the mode's
// documented legacy table lists it.
TEST_P(LegacyStatus, FollowsTheOutcome) {
  const LegacyCase& c = GetParam();
  RunOutcome outcome;
  outcome.stop = c.stop;
  outcome.cancelled = c.cancelled;
  outcome.signal = c.signal;
  for (AdapterResult result : c.results) {
    // emplace_back gives a default adapter, which the lines below fill in place.
    AdapterOutcome& a = outcome.adapters.emplace_back();
    a.result = result;
    a.unasked = c.all_unasked;
    // A failed adapter always gets an error text; all_errors gives one to every adapter, which the
    // apply table reads as every device failed.
    if (c.all_errors || result == R::kFailed) a.error = "why";
  }
  int status = legacy_status(outcome, c.mode);
  EXPECT_EQ(status, c.status);
  // The documented table is chosen by mode, so the same status may be documented for one mode and
  // not for another.
  EXPECT_TRUE(documented(legacy_rows(c.mode), status)) << status;
}

constexpr Mode kUpdate = Mode::kUpdate, kDiscover = Mode::kDiscover;

// Example rows: UpdateSignal has signal 15 and {kFlashed, kNotReached} with nothing failed, so it
// is cancelled, while ApplyEveryDeviceFailed has two skipped adapters that each carry an error, so
// apply reports it failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyStatus,
    testing::Values(
        LegacyCase{"UpdateFlashed", kUpdate, kGo, {R::kFlashed, R::kSkipped}, kLegacyDone},
        LegacyCase{"UpdateEveryAnswerNo", kUpdate, kGo, {R::kSkipped}, kLegacyDone},
        LegacyCase{"UpdateFailed", kUpdate, kGo, {R::kFlashed, R::kFailed}, kLegacyFailed},
        LegacyCase{"UpdateQuit", kUpdate, kGo, {R::kFailed}, kLegacyCancelled, true},
        LegacyCase{"UpdateSignal",
                   kUpdate,
                   kGo,
                   {R::kFlashed, R::kNotReached},
                   kLegacyCancelled,
                   false,
                   15},
        LegacyCase{"UpdateSignalAfterFailure",
                   kUpdate,
                   kGo,
                   {R::kFailed, R::kNotReached},
                   kLegacyFailed,
                   false,
                   15},
        LegacyCase{"SilentAllUpToDate",
                   kUpdate,
                   kGo,
                   {R::kSkipped, R::kSkipped},
                   kLegacyRefused,
                   false,
                   0,
                   true},
        LegacyCase{"UpdateSetupError", kUpdate, RunStop::kSetupError, {}, kLegacyRefused},
        LegacyCase{"UpdateLockHeld", kUpdate, RunStop::kLockHeld, {}, kLegacyRefused},
        LegacyCase{"UpdateNoRavev", kUpdate, RunStop::kNoRavev, {}, kLegacyRefused},
        LegacyCase{
            "UpdateNoneUsable", kUpdate, RunStop::kNoneUsable, {R::kUnusable}, kLegacyFailed},
        LegacyCase{"CurrentNoRavev", kCurrent, RunStop::kNoRavev, {}, kLegacyDone},
        LegacyCase{"CurrentUnusable", kCurrent, kGo, {R::kUnusable}, kLegacyDone},
        LegacyCase{"CurrentSetupError", kCurrent, RunStop::kSetupError, {}, kLegacyRefused},
        LegacyCase{"DiscoverWritten", kDiscover, kGo, {R::kNotReached}, kLegacyDone},
        LegacyCase{"DiscoverNoRavev", kDiscover, RunStop::kNoRavev, {}, kLegacyFailed},
        LegacyCase{"DiscoverNoneUsable", kDiscover, RunStop::kNoneUsable, {}, kLegacyFailed},
        LegacyCase{"DiscoverNotWritten", kDiscover, RunStop::kReportNotWritten, {}, kLegacyFailed},
        LegacyCase{"DiscoverSetupError", kDiscover, RunStop::kSetupError, {}, kLegacyRefused},
        LegacyCase{"ApplyFlashed", kApply, kGo, {R::kFlashed, R::kSkipped}, kLegacyDone},
        LegacyCase{"ApplyFailed", kApply, kGo, {R::kFlashed, R::kFailed}, kLegacyFailed},
        LegacyCase{"ApplyEveryDeviceFailed",
                   kApply,
                   kGo,
                   {R::kSkipped, R::kSkipped},
                   kLegacyFailed,
                   false,
                   0,
                   false,
                   true},
        LegacyCase{"ApplyNoDevices", kApply, kGo, {}, kLegacyFailed},
        LegacyCase{"ApplyInterrupted",
                   kApply,
                   kGo,
                   {R::kFlashed, R::kNotReached},
                   kLegacyFailed,
                   false,
                   15},
        LegacyCase{"ApplyReportUnreadable", kApply, RunStop::kReportUnreadable, {}, kLegacyFailed},
        LegacyCase{"ApplyCatalogueUnreadable", kApply, RunStop::kSetupError, {}, kLegacyRefused},
        LegacyCase{"ApplyLockHeld", kApply, RunStop::kLockHeld, {}, kLegacyRefused}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
