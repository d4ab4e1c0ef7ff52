// Tests of the update driver: selection marks, the walk over the adapters, the summary lines
// and exit statuses.
#include "update/driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <deque>

#include "common/console.h"
#include "common/exit_status.h"
#include "update/decision.h"
#include "update/run_status.h"
#include "update/update_test_support.h"

namespace {

using update_test::Entry;
using update_test::UpdateTest;

const char* const kReboot = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
const char* const kErrors = "\nNIC firmware update completed with errors. \n";
const char* const kCancelled = "\nFirmware upgrade cancelled by User \n";
const Entry kNewer = {"1.9.3", "HFI", "hfi.bin", "plat.bin"};
// The question's text up to its default letter, so one string counts every question whatever
// default it offers; tests append "y):" or "n):" where the default shown matters.
const std::string kPrompt = "Would you like to flash the firmware?\n y/n/q (";

class Driver : public UpdateTest {
 protected:
  // Drives the walk on an adapter list already built, then turns the outcome into the exit status
  // an update run reports, so each test checks the status, the printed text and the tool runs
  // together.
  int run(std::string* out) {
    RunOutcome outcome = outcome_of_list(kListReady);
    update_listed_adapters(outcome);
    *out = take_output();
    return legacy_status(outcome, Mode::kUpdate);
  }
  size_t questions(const std::string& out) {
    size_t n = 0;
    // Searching again from pos + 1 counts each occurrence of the prompt once.
    for (size_t pos = out.find(kPrompt); pos != std::string::npos; pos = out.find(kPrompt, pos + 1))
      ++n;
    return n;
  }
  // The buses written to, one per tool run.
  std::vector<std::string> written() {
    std::vector<std::string> devices;
    // argv[4] is the device argument of eprom_write_argv; 12 characters is the length of a bus ID
    // such as "0000:05:00.0". An adapter written in full shows up twice, once for its main run and
    // once for its second run.
    for (const auto& run : host_.fake.tool_runs) devices.push_back(run.argv[4].substr(21, 12));
    return devices;
  }
  bool ends_with(const std::string& text, const std::string& tail) {
    // The size check comes first so that the subtraction cannot wrap below zero.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
};

// Each typed answer and the marks it leaves. A bare Enter takes the default, which is yes here
// because 1.9.3 is newer than 1.9.2. "c" flashes and stops but still marks the adapter. An unknown
// word counts as no. g_iFlag staying 0 shows that selection changes no run options.
TEST_F(Driver, SelectionMarksByAnswer) {
  struct Case {
    const char* typed;
    int32_t flags;
    int answer;
  } cases[] = {{"y\n", kNicUsable | kNicSelected, kAnswerYes},
               {"\n", kNicUsable | kNicSelected, kAnswerYes},
               {"n\n", 0, kAnswerNo},
               {"q\n", 0, kAnswerQuit},
               {"c\n", kNicUsable | kNicSelected, kAnswerFlashAndStop},
               {"what\n", 0, kAnswerNo}};
  for (const Case& c : cases) {
    restart();
    add_adapter("0000:05:00.0", "1.9.2", {kNewer});
    type({c.typed});
    std::optional<UpdateDecision> decision = select_adapter(g_ninfo[0]);
    take_output();
    ASSERT_TRUE(decision) << c.typed;
    EXPECT_EQ(decision->answer, c.answer) << c.typed;
    EXPECT_EQ(g_ninfo[0].flags, c.flags) << c.typed;
    EXPECT_EQ(g_iFlag, 0) << c.typed;
  }
}

TEST_F(Driver, UnusableAdapterIsNeverAsked) {
  // A device of another vendor gets no question, so nothing is printed and nothing is logged.
  add_other_device("0000:3b:00.0");
  type({"y\n"});
  select_firmware(0);
  EXPECT_EQ(take_output(), "");
  // The typed "y" is still queued because no question read it.
  EXPECT_EQ(host_.fake.answers.size(), 1u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(Driver, WarnsAboutUnusableImageNames) {
  // Two of the four entries have names that cannot be used, "n/a" and an empty one, so two
  // warnings are expected.
  add_adapter("0000:05:00.0", "1.9.2",
              {{"1.9.1", "a", "good1.bin", "p"},
               {"1.9.3", "b", "n/a", "p"},
               {"1.9.0", "c", "good2.bin", "p"},
               {"1.8.0", "d", "", "p"}});
  type({"n\n"});
  select_firmware(0);
  take_output();
  std::string warning =
      record(kTagWarning, "Failed to get firmware image filename from ./nic_fw/NICFWData.xml\n");
  // Only the first two warnings' worth of the log is compared, so records logged after them do not
  // matter.
  EXPECT_EQ(log_text().substr(0, 2 * warning.size()), warning + warning);
}

TEST_F(Driver, YesForOneAdapter) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  type({"y\n"});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  // One adapter takes two tool runs, the main image and then the second image, and each success
  // prints its own line before the reboot notice.
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0"}));
  EXPECT_TRUE(ends_with(out,
                        "Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n\n"
                        "Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n\n" +
                            std::string(kReboot)));
}

TEST_F(Driver, EveryAnswerNo) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  // The second adapter already runs 1.9.3, so its default is no and the bare Enter accepts that.
  // With nothing written the summary is empty and the output ends at the last prompt.
  add_adapter("0000:81:00.0", "1.9.3", {kNewer});
  type({"n\n", "\n"});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  EXPECT_TRUE(ends_with(out, kPrompt + "n):"));
}

TEST_F(Driver, YesThenQuit) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  // The quit at the second adapter ends the walk. The third "y" is never read, and the cancel
  // summary replaces the reboot notice even though the first adapter was written.
  type({"y\n", "q\n", "y\n"});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyCancelled);
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0"}));
  EXPECT_TRUE(ends_with(out, kPrompt + "y):" + kCancelled));
  EXPECT_EQ(out.find(kReboot), std::string::npos);
  EXPECT_EQ(host_.fake.answers.size(), 1u);
}

// With no typed input the read fails, and the run is treated as a quit before anything is flashed.
TEST_F(Driver, EndOfInputQuits) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyCancelled);
  EXPECT_TRUE(ends_with(out, kPrompt + "y):Unknown input problem!\nQuit...\n" + kCancelled));
  EXPECT_TRUE(host_.fake.tool_runs.empty());
}

TEST_F(Driver, HiddenCFlashesTheFirstAndAsksNoFurther) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  add_adapter("0000:82:00.0", "1.9.2", {kNewer});
  // "c" flashes the first adapter and asks nothing more, so both remaining answers stay queued.
  type({"c\n", "y\n", "y\n"});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_EQ(questions(out), 1u);
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0"}));
  EXPECT_TRUE(ends_with(out, kReboot));
  EXPECT_EQ(host_.fake.answers.size(), 2u);
}

TEST_F(Driver, HiddenCWithAFailedFlash) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  // Uppercase "C" works as well. 2 << 8 is the wait status of an exit with status 2, so the main
  // run fails, the second image is not written and no later adapter is tried.
  type({"C\n"});
  host_.fake.tool_statuses = {2 << 8};
  std::string out;
  EXPECT_EQ(run(&out), kLegacyFailed);
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0"}));
  EXPECT_TRUE(ends_with(out, kErrors));
}

TEST_F(Driver, OneFailsOneSucceeds) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  type({"y\n", "y\n"});
  // The first adapter's main run exits with 3, so its second run is skipped. The next two statuses
  // let the second adapter's pair succeed. The error summary still wins over the reboot notice.
  host_.fake.tool_statuses = {3 << 8, 0, 0};
  std::string out;
  EXPECT_EQ(run(&out), kLegacyFailed);
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:81:00.0", "0000:81:00.0"}));
  EXPECT_TRUE(ends_with(
      out, std::string("Firmware Flashed:\tSUCCESS  for interface 0000:81:00.0\n\n") + kErrors));
  EXPECT_EQ(out.find(kReboot), std::string::npos);
}

TEST_F(Driver, KilledToolIsNeverSuccess) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  type({"y\n"});
  // A wait status equal to SIGKILL means the child was killed by that signal. tool_run_result
  // turns this into 137 (128 + 9), which is never counted as success.
  host_.fake.tool_statuses = {SIGKILL};
  std::string out;
  EXPECT_EQ(run(&out), kLegacyFailed);
  EXPECT_EQ(out.find("SUCCESS"), std::string::npos);
}

TEST_F(Driver, OtherVendorDeviceNeitherAskedNorFlashed) {
  // A foreign device at the front of the list is passed over, so only the adapter after it is
  // asked and flashed.
  add_other_device("0000:02:00.0");
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  type({"y\n"});
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_EQ(questions(out), 1u);
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0"}));
}

TEST_F(Driver, SilentWithEverythingUpToDate) {
  // 1.9.3 equals the offered version and 2.0.0 is newer, so silent mode has nothing to flash. It
  // prints nothing and the run ends with the refused status.
  add_adapter("0000:05:00.0", "1.9.3", {kNewer});
  add_adapter("0000:81:00.0", "2.0.0", {kNewer});
  g_iFlag = kOptSilent;
  std::string out;
  EXPECT_EQ(run(&out), kLegacyRefused);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(host_.fake.tool_runs.empty());
}

TEST_F(Driver, SilentFlashesTheNewerAndSkipsTheRest) {
  // In silent mode only the adapter whose firmware is older is written, still without any output.
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.3", {kNewer});
  g_iFlag = kOptSilent;
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_EQ(out, "");
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0"}));
}

TEST_F(Driver, SilentForcedFlashesEverything) {
  // Forced mode writes adapters that are up to date. For an adapter with two entries it uses the
  // newer one: argv[7] is the image path, which is the firmware directory plus kNewer's main
  // image.
  add_adapter("0000:05:00.0", "1.9.3", {{"1.9.0", "a", "old.bin", "p0"}, kNewer});
  add_adapter("0000:81:00.0", "2.0.0", {kNewer});
  g_iFlag = kOptSilent | kOptForce;
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_EQ(out, "");
  EXPECT_EQ(written(), (std::vector<std::string>{"0000:05:00.0", "0000:05:00.0", "0000:81:00.0",
                                                 "0000:81:00.0"}));
  EXPECT_EQ(host_.fake.tool_runs[0].argv[7], "./nic_fw/hfi.bin");
}

TEST_F(Driver, AssumeYesFlashesEverythingAndShowsTheSummary) {
  // Assume-yes asks nothing and flashes even an adapter already at 1.9.3, but unlike silent mode
  // it prints the summary.
  add_adapter("0000:05:00.0", "1.9.3", {kNewer});
  g_iFlag = kOptYes;
  std::string out;
  EXPECT_EQ(run(&out), kLegacyDone);
  EXPECT_EQ(questions(out), 0u);
  EXPECT_EQ(written().size(), 2u);
  EXPECT_TRUE(ends_with(out, kReboot));
}

TEST_F(Driver, FlashWhoseCheckFailsEndsWithErrors) {
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  // Both pairs are written (four runs), but the first adapter's version query still returns 1.9.2.
  // That failed check alone makes the run fail, while the second adapter's check is logged as
  // passing.
  eprom_reports("0000:05:00.0", "1.9.2");  // the write reported success and kept nothing
  g_iFlag = kOptYes;
  std::string out;
  EXPECT_EQ(run(&out), kLegacyFailed);
  EXPECT_EQ(written().size(), 4u);
  EXPECT_TRUE(ends_with(out, "\nNIC firmware update completed with errors. \n")) << out;
  std::string log = log_text();
  EXPECT_NE(log.find("] Firmware check failed for 0000:05:00.0: expected 1.9.3, the EPROM tool "
                     "reports 1.9.2\n"),
            std::string::npos);
  EXPECT_NE(log.find("] Firmware check: 0000:81:00.0 runs 1.9.3\n"), std::string::npos);
}

}  // namespace

namespace {

// A terminal signal during a flash: the adapter being written gets both images, nothing
// after it is asked or flashed, and the run ends as if the operator had quit.
struct InterruptCase {
  const char* name;
  // The wait statuses queued for the tool runs; an empty queue lets every run succeed.
  std::deque<int> statuses;
  // The exit status the run is expected to end with.
  int status;
  const char* summary;
  // How many tool runs the case expects, one or two for the first adapter.
  size_t tool_runs;
};

class DriverInterrupt : public Driver, public testing::WithParamInterface<InterruptCase> {};

TEST_P(DriverInterrupt, FinishesTheAdapterThenStops) {
  const InterruptCase& c = GetParam();
  add_adapter("0000:05:00.0", "1.9.2", {kNewer});
  add_adapter("0000:81:00.0", "1.9.2", {kNewer});
  type({"y\n", "y\n"});
  host_.fake.tool_statuses = c.statuses;
  // SIGINT is raised while a tool runs. Only one question may appear, signal deferral must be off
  // again at the end, and the log must name signal 2 and the adapter being written.
  host_.fake.signal_during_tool_run = SIGINT;
  std::string out;
  EXPECT_EQ(run(&out), c.status);
  EXPECT_EQ(host_.fake.tool_runs.size(), c.tool_runs);
  EXPECT_EQ(questions(out), 1u);
  EXPECT_TRUE(ends_with(out, c.summary)) << out;
  EXPECT_FALSE(host_.fake.deferring);
  EXPECT_NE(log_text().find("Interrupted by signal 2 (Interrupt) while writing 0000:05:00.0"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverInterrupt,
    testing::Values(InterruptCase{"BothRunsSucceed", {}, kLegacyCancelled, kCancelled, 2},
                    InterruptCase{"MainRunFails", {3 << 8}, kLegacyFailed, kErrors, 1}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

}  // namespace
