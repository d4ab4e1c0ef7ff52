// Tests of the run's outcome: the exit status of a long-option run and the summary record.
#include "update/run_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = AdapterResult;

struct StatusCase {
  const char* name;
  Mode mode;
  RunStop stop;
  int signal;
  std::vector<AdapterResult> results;
  int status;
};

class LongStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(LongStatus, FollowsTheOutcome) {
  const StatusCase& c = GetParam();
  RunOutcome outcome;
  outcome.stop = c.stop;
  outcome.signal = c.signal;
  for (AdapterResult result : c.results) outcome.adapters.push_back({.result = result});
  EXPECT_EQ(long_mode_status(outcome, c.mode), c.status);
}

constexpr Mode kBatch = Mode::kBatch, kCheck = Mode::kCheck, kCurrent = Mode::kCurrent,
               kApply = Mode::kApply;
constexpr RunStop kGo = RunStop::kNone;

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
        StatusCase{"ApplyNoDevices", kApply, kGo, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Summary, NamesVersionsImagesResultAndTime) {
  AdapterOutcome a{.bus_id = "0000:05:00.0",
                   .card_type = "2628",
                   .installed = "10.9.0.0.208",
                   .target = "10.10.0.0.300",
                   .result = R::kFlashed,
                   .images = {"main.bin", "second.bin"},
                   .seconds = 42};
  EXPECT_EQ(summary_record(a),
            "Summary 0000:05:00.0 card 2628 version 10.9.0.0.208 -> 10.10.0.0.300 images "
            "main.bin second.bin result flashed seconds 42\n");
  a.result = R::kFailed;
  a.error = "EPROM tool run failed (status 5)";
  EXPECT_EQ(summary_record(a),
            "Summary 0000:05:00.0 card 2628 version 10.9.0.0.208 -> 10.9.0.0.208 images "
            "main.bin second.bin result failed seconds 42 error EPROM tool run failed "
            "(status 5)\n");
}

}  // namespace
