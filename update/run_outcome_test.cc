// Tests of the run's outcome: the summary record of an adapter.
#include "update/run_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = AdapterResult;

// The summary record puts bus id, card type, installed and target versions, images, result and
// seconds on one newline-ended line. With a failed result, the second expectation shows the
// installed version on both sides of the arrow even though target still holds 10.10.0.0.300, and
// the error text is appended at the end.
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
  // Only result and error change from the record above, so every difference in the expected text
  // comes from those two fields.
  a.result = R::kFailed;
  a.error = "EPROM tool run failed (status 5)";
  EXPECT_EQ(summary_record(a),
            "Summary 0000:05:00.0 card 2628 version 10.9.0.0.208 -> 10.9.0.0.208 images "
            "main.bin second.bin result failed seconds 42 error EPROM tool run failed "
            "(status 5)\n");
}

// check_report writes one line per adapter, keyed by its bus id, in the order the adapters sit in
// the outcome.
TEST(CheckReport, SaysPerAdapterWhatWouldBeDone) {
  RunOutcome outcome;
  outcome.adapters.push_back({.bus_id = "0000:05:00.0",
                              .installed = "10.9.0.0.208",
                              .target = "10.10.0.0.300",
                              .result = R::kWouldFlash});
  outcome.adapters.push_back(
      {.bus_id = "0000:81:00.0", .installed = "10.10.0.0.300", .result = R::kSkipped});
  outcome.adapters.push_back({.bus_id = "0000:82:00.0", .result = R::kUnusable});
  outcome.adapters.push_back(
      {.bus_id = "0000:83:00.0",
       .installed = "10.9.0.0.208",
       .result = R::kFailed,
       .error = "the catalogue offers no version 10.7.2 for card type 2628"});
  // A skipped adapter that carries an error prints that error alone, where the skipped adapter
  // above without one prints "nothing to flash" with its installed version.
  outcome.adapters.push_back({.bus_id = "0000:84:00.0",
                              .installed = "10.9.0.0.208",
                              .result = R::kSkipped,
                              .error = "not selected"});
  const std::string lines =
      "0000:05:00.0: would flash 10.9.0.0.208 -> 10.10.0.0.300\n"
      "0000:81:00.0: nothing to flash, runs 10.10.0.0.300\n"
      "0000:82:00.0: its version or card type could not be read\n"
      "0000:83:00.0: cannot flash: the catalogue offers no version 10.7.2 for card type 2628\n"
      "0000:84:00.0: not selected\n";
  EXPECT_EQ(check_report(outcome, false), lines);
  // The second argument only appends the pending-reboot sentence after all adapter lines; the
  // adapter lines themselves are unchanged.
  EXPECT_EQ(
      check_report(outcome, true),
      lines + "A reboot is pending: firmware flashed since the last boot is not active yet.\n");
  // An outcome without adapters yields an empty report when no reboot is pending.
  EXPECT_EQ(check_report(RunOutcome{}, false), "");
}

}  // namespace
