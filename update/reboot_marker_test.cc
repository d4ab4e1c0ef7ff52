// Tests of the reboot marker: its text and its two files.
#include "update/reboot_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/test_files.h"

namespace {

// The first adapter was written; the second was skipped and wrote nothing, so the marker is
// expected to list only the first.
RunOutcome one_flashed_one_skipped() {
  RunOutcome outcome;
  outcome.adapters.push_back({.bus_id = "0000:05:00.0",
                              .installed = "10.9.0.0.208",
                              .target = "10.10.0.0.300",
                              .result = AdapterResult::kFlashed,
                              .wrote = true});
  outcome.adapters.push_back(
      {.bus_id = "0000:81:00.0", .installed = "10.10.0.0.300", .result = AdapterResult::kSkipped});
  return outcome;
}

TEST(RebootMarker, NamesEveryFlashedAdapterWithOldAndNewVersion) {
  nlohmann::json marker =
      nlohmann::json::parse(reboot_marker_text(one_flashed_one_skipped(), 0, "boot-1"));
  // now = 0 is the epoch.
  EXPECT_EQ(marker["time"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(marker["boot_id"], "boot-1");
  // The skipped adapter is left out; old and new come from installed and target.
  EXPECT_EQ(marker["adapters"],
            nlohmann::json::parse(
                R"([{"bus_id":"0000:05:00.0","old":"10.9.0.0.208","new":"10.10.0.0.300"}])"));
}

TEST(RebootMarker, WritesBothFilesAndNothingElse) {
  ScratchWorkDir dir;
  ASSERT_EQ(mkdir("run", 0755), 0);
  std::string err;
  ASSERT_TRUE(write_reboot_marker("run", one_flashed_one_skipped(), 0, &err)) << err;
  // A second write a minute later replaces the marker, whose time then reads 00:01:00, and leaves
  // the system-wide file with its fixed text.
  ASSERT_TRUE(write_reboot_marker("run", one_flashed_one_skipped(), 60, &err)) << err;
  EXPECT_EQ(read_text_file("run/reboot-required"), "*** System restart required ***\n");
  EXPECT_EQ(nlohmann::json::parse(read_text_file("run/zomek/reboot-required"))["time"],
            "1970-01-01T00:01:00Z");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("run"))
    names.push_back(entry.path().string());
  // The recursive listing is sorted because directory order is unspecified. Exactly three entries
  // mean no temporary file remains.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"run/reboot-required", "run/zomek",
                                             "run/zomek/reboot-required"}));
}

TEST(RebootMarker, NeverWritesThroughASymbolicLink) {
  ScratchWorkDir dir;
  ASSERT_EQ(mkdir("run", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  // run/zomek is a link to a directory outside run. The write must refuse it, name it in the error
  // and put nothing in the link's target.
  ASSERT_EQ(symlink("../elsewhere", "run/zomek"), 0);
  std::string err;
  EXPECT_FALSE(write_reboot_marker("run", one_flashed_one_skipped(), 0, &err));
  EXPECT_NE(err.find("run/zomek"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
}

// A marker is pending only in the boot that wrote it; one that cannot tell counts as pending.
TEST(RebootMarker, PendingOnlyInTheBootThatWroteIt) {
  // Written in boot-1; the cases read it back against other boot IDs and against damaged or
  // incomplete texts.
  std::string written = reboot_marker_text(one_flashed_one_skipped(), 0, "boot-1");
  // Only AfterAReboot, a readable marker naming another boot, is not pending. An empty current
  // boot, a marker without a text boot ID, truncated JSON and a non-object all count as pending.
  struct Case {
    const char* name;
    std::string text;
    std::string boot_id;
    bool pending;
  } cases[] = {
      {"SameBoot", written, "boot-1", true},
      {"AfterAReboot", written, "boot-2", false},
      {"BootUnknownNow", written, "", true},
      {"MarkerWithoutBoot", R"({"time":"1970-01-01T00:00:00Z","adapters":[]})", "boot-1", true},
      {"BootNotAText", R"({"boot_id":7})", "boot-1", true},
      {"Damaged", "{\"boot_id\":", "boot-1", true},
      {"NotAnObject", "[]", "boot-1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_is_pending(c.text, c.boot_id), c.pending) << c.name;
}

TEST(RebootMarker, NoMarkerNoPendingReboot) {
  ScratchWorkDir dir;
  ASSERT_EQ(mkdir("run", 0755), 0);
  // No marker file exists yet, so the read fails with ENOENT and no reboot is pending.
  EXPECT_FALSE(reboot_pending("run"));
  std::string err;
  ASSERT_TRUE(write_reboot_marker("run", one_flashed_one_skipped(), 0, &err)) << err;
  // The marker records current_boot_id() and reboot_pending compares it with the same value, so it
  // reads as pending; it also does when the boot ID cannot be read.
  EXPECT_TRUE(reboot_pending("run"));
}

}  // namespace
