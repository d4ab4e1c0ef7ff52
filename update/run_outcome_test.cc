// Tests of the run's outcome: the summary record of an adapter.
#include "update/run_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = AdapterResult;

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
