// Tests of the flashing step: argument lists, wait statuses, image choice, outcomes.
#include "update/flash.h"

#include <gtest/gtest.h>

#include <csignal>

#include "common/console.h"
#include "update/flash_plan.h"
#include "update/update_test_support.h"

namespace {

using update_test::Entry;
using update_test::UpdateTest;

const std::string kDevice = "/sys/bus/pci/devices/0000:05:00.0/resource0";
const std::string kQueryOf81 =
    "./nic_fw/hfi1_eprom -d /sys/bus/pci/devices/0000:81:00.0/resource0 -V";
const std::string kPatience =
    "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n";
const std::string kSuccessLine = "Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n\n";

TEST(EpromArguments, BothStepsInOrder) {
  // The tool gets "-y" and "-S", then the device with "-d" and "-w", then "-o" for the main image
  // or "-b" for the second, with the image path last.
  EXPECT_EQ(eprom_write_argv(kDevice, FlashStep::kMain, "./nic_fw/a.bin"),
            (std::vector<std::string>{"hfi1_eprom", "-y", "-S", "-d", kDevice, "-w", "-o",
                                      "./nic_fw/a.bin"}));
  EXPECT_EQ(eprom_write_argv(kDevice, FlashStep::kSecond, "./nic_fw/b.bin"),
            (std::vector<std::string>{"hfi1_eprom", "-y", "-S", "-d", kDevice, "-w", "-b",
                                      "./nic_fw/b.bin"}));
  // The echoed command line names the full tool path, drops "-y", and joins arguments with single
  // spaces without quoting, as "b b.bin" shows.
  EXPECT_EQ(eprom_command_line(kDevice, FlashStep::kMain, "./nic_fw/a.bin"),
            "./nic_fw/hfi1_eprom -S -d " + kDevice + " -w -o ./nic_fw/a.bin");
  EXPECT_EQ(eprom_command_line(kDevice, FlashStep::kSecond, "./nic_fw/b b.bin"),
            "./nic_fw/hfi1_eprom -S -d " + kDevice + " -w -b ./nic_fw/b b.bin");
  EXPECT_STREQ(kEpromTool, "./nic_fw/hfi1_eprom");
}

struct WaitCase {
  const char* name;
  int wait_status;
  int result;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitStatus : public testing::TestWithParam<WaitCase> {};

// Results come from the wait status: a normal exit gives its exit code, a signal gives 128 plus
// the signal number, and a stopped child or a failed wait (-1) gives 1. For example, 3 << 8 gives
// 3, and SIGKILL gives 137.
TEST_P(WaitStatus, OnlyANormalExitWithZeroSucceeds) {
  EXPECT_EQ(tool_run_result(GetParam().wait_status), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitStatus,
                         testing::Values(WaitCase{"Exit0", 0 << 8, 0}, WaitCase{"Exit3", 3 << 8, 3},
                                         WaitCase{"Exit1", 1 << 8, 1},
                                         WaitCase{"Exit255", 255 << 8, 255},
                                         WaitCase{"KilledBySigkill", SIGKILL, 128 + SIGKILL},
                                         WaitCase{"KilledBySigterm", SIGTERM, 128 + SIGTERM},
                                         WaitCase{"SigsegvWithCore", 0x80 | SIGSEGV, 128 + SIGSEGV},
                                         WaitCase{"NoChild", -1, 1},
                                         WaitCase{"StoppedIsNotSuccess", (SIGSTOP << 8) | 0x7f, 1}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return info.param.name;
                         });

// format_mac drops the separators, keeps at most 12 characters, and stops at an embedded NUL, so
// "00:1\0:22" gives "001".
TEST(FormatMac, KeepsTheCharactersThatExist) {
  EXPECT_EQ(format_mac("00:1a:2b:3c:4d:5e"), "001a2b3c4d5e");
  EXPECT_EQ(format_mac("00-11-22-33-44-55"), "001122334455");
  EXPECT_EQ(format_mac(""), "");
  EXPECT_EQ(format_mac("0"), "0");
  EXPECT_EQ(format_mac("00:"), "00");
  EXPECT_EQ(format_mac("00:1"), "001");
  EXPECT_EQ(format_mac("00:11:22:33:44:5"), "00112233445");
  EXPECT_EQ(format_mac("00:11:22:33:44:55:66"), "001122334455");
  EXPECT_EQ(format_mac(std::string("00:1\0:22", 8)), "001");
  // Every length from 1 to 16 reads only what is there (the sanitizers check the reads).
  std::string full = "00:11:22:33:44:55";
  for (size_t n = 1; n <= 16; ++n) {
    std::string cut = full.substr(0, n);
    // The view covers exactly n bytes, so any read past the cut would go outside it.
    std::string_view exact(cut.data(), n);
    EXPECT_LE(format_mac(exact).size(), 12u);
  }
}

class Flash : public UpdateTest {
 protected:
  // Marks adapter i for flashing, as the selection step does.
  void mark(uint32_t i) { g_ninfo[i].flags |= kNicSelected; }
  // Flashes adapter i with the plan its catalogue entries give, as the driver does; the
  // result's status, the whole result in last_.
  int flash(uint32_t i, std::string* out) {
    // The third argument is true only on the fixture's first flash; together with
    // PatienceNoticeOncePerRun this ties it to the patience notice, which goes into the log once
    // per run.
    last_ = flash_selected(g_ninfo[i], plan_flash(g_ninfo[i]), !flashed_before_);
    flashed_before_ = true;
    *out = take_output();
    return last_.status;
  }
  FlashResult last_;
  bool flashed_before_ = false;
  // Expects exactly two tool runs on kDevice, in the order main step then second step.
  void expect_runs(const std::string& main_image, const std::string& second_image) {
    const auto& runs = host_.fake.tool_runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].argv, eprom_write_argv(kDevice, FlashStep::kMain, main_image));
    EXPECT_EQ(runs[1].argv, eprom_write_argv(kDevice, FlashStep::kSecond, second_image));
  }
};

TEST_F(Flash, BothStepsSucceed) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI 1.9.3", "hfi_193.bin", "plat_193.bin"}});
  g_ninfo[0].pcurrent_mac = "00:11:22:33:44:55";
  mark(0);
  std::string out;
  EXPECT_EQ(flash(0, &out), 0);

  const auto& runs = host_.fake.tool_runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "./nic_fw/hfi1_eprom");
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"hfi1_eprom", "-y", "-S", "-d", kDevice, "-w",
                                                    "-o", "./nic_fw/hfi_193.bin"}));
  EXPECT_EQ(runs[0].echo, "Command Executed: ./nic_fw/hfi1_eprom -S -d " + kDevice +
                              " -w -o ./nic_fw/hfi_193.bin\n");
  EXPECT_EQ(runs[1].program, "./nic_fw/hfi1_eprom");
  EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"hfi1_eprom", "-y", "-S", "-d", kDevice, "-w",
                                                    "-b", "./nic_fw/plat_193.bin"}));
  EXPECT_EQ(runs[1].echo, "Command Executed: ./nic_fw/hfi1_eprom -S -d " + kDevice +
                              " -w -b ./nic_fw/plat_193.bin\n");

  // Each successful step prints its own success line, so two steps print the line twice.
  EXPECT_EQ(out, kSuccessLine + kSuccessLine);
  EXPECT_EQ(log_text(), record(kTagInfo, kPatience) +
                            record(kTagInfo, "\nSelecting HFI 1.9.3 MAC: 00:11:22:33:44:55 \n") +
                            record(kTagInfo, "MAC 001122334455 Upgrade SUCCESS\n") +
                            record(kTagInfo, "MAC 001122334455 Upgrade SUCCESS\n") +
                            record(kTagInfo, "Firmware check: 0000:05:00.0 runs 1.9.3\n"));
  EXPECT_TRUE(last_.wrote);
  EXPECT_EQ(last_.error, "");
  // After a successful flash, the adapter's record holds the MAC as format_mac gives it.
  EXPECT_EQ(g_ninfo[0].pcurrent_mac, "001122334455");
}

TEST_F(Flash, EmptyMacIsPaddedInTheLog) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", "i.bin", "p.bin"}});
  mark(0);
  std::string out;
  EXPECT_EQ(flash(0, &out), 0);
  // An empty MAC is printed as spaces, so the "Selecting" and success records keep the width a
  // formatted MAC would give.
  EXPECT_EQ(log_text(), record(kTagInfo, kPatience) +
                            record(kTagInfo, "\nSelecting HFI MAC:              \n") +
                            record(kTagInfo, "MAC              Upgrade SUCCESS\n") +
                            record(kTagInfo, "MAC              Upgrade SUCCESS\n") +
                            record(kTagInfo, "Firmware check: 0000:05:00.0 runs 1.9.3\n"));
}

TEST_F(Flash, SilentPrintsNoSuccessLine) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", "i.bin", "p.bin"}});
  g_iFlag = kOptSilent;
  mark(0);
  std::string out;
  EXPECT_EQ(flash(0, &out), 0);
  // With kOptSilent, nothing goes to standard output, yet both tool runs still happen.
  EXPECT_EQ(out, "");
  EXPECT_EQ(host_.fake.tool_runs.size(), 2u);  // the echo goes with each run
}

TEST_F(Flash, MainStepFailsWithStatus3) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "n", "i.bin", "p.bin"}});
  mark(0);
  // Statuses are taken in order, one per tool run; exit code 3 on the main step stops the flash
  // before the second step.
  host_.fake.tool_statuses = {3 << 8};
  std::string out;
  EXPECT_EQ(flash(0, &out), 3);
  EXPECT_EQ(host_.fake.tool_runs.size(), 1u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(log_text(),
            record(kTagInfo, kPatience) + record(kTagInfo, "\nSelecting n MAC:              \n") +
                record(kTagError, "Firmware Upgrade failed\n ./nic_fw/hfi1_eprom -S -d " + kDevice +
                                      " -w -o ./nic_fw/i.bin\n"));
  // A failed main step leaves wrote false: nothing reached the EPROM.
  EXPECT_FALSE(last_.wrote);
  EXPECT_EQ(last_.error, "EPROM tool -o run failed (exit status 3)");
}

TEST_F(Flash, SecondStepFails) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "n", "i.bin", "p.bin"}});
  mark(0);
  // The main step succeeds and the second exits with 7; wrote is true because the main image was
  // already written.
  host_.fake.tool_statuses = {0, 7 << 8};
  std::string out;
  EXPECT_EQ(flash(0, &out), 7);
  EXPECT_EQ(host_.fake.tool_runs.size(), 2u);
  EXPECT_EQ(out, kSuccessLine);
  EXPECT_NE(
      log_text().find(record(kTagError, "Firmware Upgrade failed\n ./nic_fw/hfi1_eprom -S -d " +
                                            kDevice + " -w -b ./nic_fw/p.bin\n")),
      std::string::npos);
  EXPECT_TRUE(last_.wrote);
  EXPECT_EQ(last_.error, "EPROM tool -b run failed (exit status 7)");
}

TEST_F(Flash, KilledBySignalIsAFailure) {
  for (bool at_second_step : {false, true}) {
    // Each pass starts from a fresh state, and flashed_before_ is reset so the pass counts as a
    // first flash again.
    restart();
    flashed_before_ = false;
    add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "n", "i.bin", "p.bin"}});
    mark(0);
    host_.fake.tool_runs.clear();
    host_.fake.tool_statuses.clear();
    if (at_second_step) host_.fake.tool_statuses.push_back(0);
    host_.fake.tool_statuses.push_back(SIGKILL);
    std::string out;
    // A kill by SIGKILL gives 128 + 9 = 137, whichever step it hits.
    EXPECT_EQ(flash(0, &out), 128 + SIGKILL);
    EXPECT_EQ(host_.fake.tool_runs.size(), at_second_step ? 2u : 1u);
    EXPECT_EQ(out, at_second_step ? kSuccessLine : "");
    EXPECT_EQ(last_.error, std::string("EPROM tool ") + (at_second_step ? "-b" : "-o") +
                               " run killed by signal 9 (Killed)");
  }
}

TEST_F(Flash, NoChildIsAFailureWithStatus1) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "n", "i.bin", "p.bin"}});
  mark(0);
  // A wait status of -1 stands for a child that never ran; the result is 1 and the error says the
  // run could not be started.
  host_.fake.tool_statuses = {-1};
  std::string out;
  EXPECT_EQ(flash(0, &out), 1);
  EXPECT_EQ(host_.fake.tool_runs.size(), 1u);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(last_.wrote);
  EXPECT_EQ(last_.error, "EPROM tool -o run could not be started");
}

TEST_F(Flash, MissingImageNamesStartNoTool) {
  struct Case {
    Entry entry;
    const char* what;
  } cases[] = {{{"1.9.3", "n", "", "p.bin"}, "main"},
               {{"1.9.3", "n", "i.bin", ""}, "second"},
               {{"1.9.3", "n", "", ""}, "main"}};
  for (const Case& c : cases) {
    restart();
    host_.fake.tool_runs.clear();
    add_adapter("0000:05:00.0", "1.9.2", {c.entry});
    mark(0);
    std::string out;
    EXPECT_EQ(flash(0, &out), 1) << c.what;
    // A missing image name is refused before any tool run, so refused is set and nothing is
    // written.
    EXPECT_TRUE(host_.fake.tool_runs.empty());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(last_.refused);
    EXPECT_EQ(last_.error, std::string("no ") + c.what + " image file name in the catalogue");
    std::string log = log_text();
    std::string expected =
        record(kTagError, std::string("Firmware Upgrade failed\n no ") + c.what +
                              " image file name in the catalogue for 0000:05:00.0\n");
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
    // The event log is removed after each case, so the next case's log holds only its own records.
    unlink(log_path_.c_str());
  }
}

TEST_F(Flash, PatienceNoticeOncePerRun) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "a", "i.bin", "p.bin"}});
  add_adapter("0000:81:00.0", "1.9.2", {{"1.9.3", "b", "i.bin", "p.bin"}});
  std::string out;
  mark(0);
  flash(0, &out);
  mark(1);
  flash(1, &out);
  std::string log = log_text();
  // find and rfind giving the same position means the notice occurs exactly once over two flashes.
  EXPECT_EQ(log.find(kPatience), log.rfind(kPatience));
  EXPECT_NE(log.find("\nSelecting b MAC:"), std::string::npos);
  EXPECT_EQ(host_.fake.tool_runs.size(), 4u);
  // Argument 4 is the device path, so the third run, the first of the second adapter, targets
  // 0000:81:00.0.
  EXPECT_EQ(host_.fake.tool_runs[2].argv[4], "/sys/bus/pci/devices/0000:81:00.0/resource0");
}

// Shutdown and sleep are held off from the first write to the version check, and only then.
TEST_F(Flash, ShutdownHeldOffWhileWriting) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "a", "i.bin", "p.bin"}});
  mark(0);
  std::string out;
  EXPECT_EQ(flash(0, &out), 0);
  // Each of the two tool runs happened while an inhibitor was held, and none is left held once the
  // flash returns.
  EXPECT_EQ(host_.fake.tool_runs_inhibited, (std::vector<bool>{true, true}));
  EXPECT_TRUE(host_.fake.inhibitors_held.empty());
}

TEST_F(Flash, WithoutLogindWritesAnywayAndWarnsOncePerRun) {
  // With no logind, no inhibitor can be taken; the writes still go ahead.
  host_.fake.logind = false;
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "a", "i.bin", "p.bin"}});
  add_adapter("0000:81:00.0", "1.9.2", {{"1.9.3", "b", "i.bin", "p.bin"}});
  std::string out;
  mark(0);
  EXPECT_EQ(flash(0, &out), 0);
  mark(1);
  EXPECT_EQ(flash(1, &out), 0);
  EXPECT_EQ(host_.fake.tool_runs.size(), 4u);
  std::string warning = record(kTagWarning,
                               "No shutdown inhibitor (no system bus: No such file or directory): "
                               "a shutdown meanwhile is not held off\n");
  std::string log = log_text();
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  // The warning is logged once across both adapters, not once per flash.
  EXPECT_EQ(log.find(warning), log.rfind(warning));
}

// The apply run hands its plan straight to the writes: no "Selecting" record, no patience
// notice, and the MAC as the report gave it.
TEST_F(Flash, PlanWrittenAsGiven) {
  FlashPlan plan;
  plan.bus_id = "0000:05:00.0";
  plan.identity = kCard2628;
  add_sysfs(plan.bus_id);
  plan.device = kDevice;
  plan.main_image = "applied.bin";
  plan.second_image = "own2.bin";
  plan.rom = "10.9.0.0.208";
  plan.version = parse_version(plan.rom);
  eprom_reports(plan.bus_id, "10.9.0.0.208");
  // Calling write_firmware directly skips flash_selected, so the MAC is logged exactly as passed,
  // with no "Selecting" or patience record.
  EXPECT_TRUE(write_firmware(plan, "00:11:22:33:44:55").ok());
  EXPECT_EQ(take_output(), kSuccessLine + kSuccessLine);
  expect_runs("./nic_fw/applied.bin", "./nic_fw/own2.bin");
  EXPECT_EQ(log_text(), record(kTagInfo, "MAC 00:11:22:33:44:55 Upgrade SUCCESS\n") +
                            record(kTagInfo, "MAC 00:11:22:33:44:55 Upgrade SUCCESS\n") +
                            record(kTagInfo, "Firmware check: 0000:05:00.0 runs 10.9.0.0.208\n"));
}

// After two successful runs the adapter is asked again; what it reports decides.
struct CheckCase {
  const char* name;
  // Lines the fake prints for the "-V" query on 0000:81:00.0.
  std::vector<std::string> tool_output;  // of the version query after the writes
  int result;
  std::string record;  // the check's own event-log record (level and text)
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FlashCheck : public UpdateTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(FlashCheck, AdapterReportsWhatWasWritten) {
  FlashPlan plan;
  plan.bus_id = "0000:81:00.0";
  plan.identity = kCard2628;
  add_sysfs(plan.bus_id);
  plan.device = "/sys/bus/pci/devices/0000:81:00.0/resource0";
  plan.main_image = "main.bin";
  plan.second_image = "second.bin";
  plan.rom = "10.9.0.0.208";
  plan.version = parse_version(plan.rom);
  // Only the query's output is set; both write runs succeed by default, so the check decides the
  // result.
  host_.fake.query_output[kQueryOf81] = GetParam().tool_output;
  FlashResult flash = write_firmware(plan, "");
  EXPECT_EQ(flash.status, GetParam().result);
  take_output();
  // Exactly one version query follows the writes.
  EXPECT_EQ(host_.fake.queries, std::vector<std::string>{kQueryOf81});
  std::string log = log_text();
  EXPECT_TRUE(log.ends_with(GetParam().record + "\n")) << log;
  bool failed = GetParam().result != 0;
  // The error starts with the expected and reported versions only when the check failed; on
  // success it does not.
  EXPECT_EQ(flash.error.starts_with("version check failed: expected 10.9.0.0.208, the EPROM "
                                    "tool reports "),
            failed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashCheck,
    testing::Values(
        CheckCase{"SameVersion",
                  {"banner\n", "loader file version: 10.9.0.0.208\n"},
                  0,
                  "] Firmware check: 0000:81:00.0 runs 10.9.0.0.208\n"},
        CheckCase{"OldVersionKept",
                  {"loader file version: 10.8.0.0.204\n"},
                  kFlashCheckFailed,
                  "] Firmware check failed for 0000:81:00.0: expected 10.9.0.0.208, the EPROM "
                  "tool reports 10.8.0.0.204\n"},
        CheckCase{"NoLoaderLine",
                  {"banner\n"},
                  kFlashCheckFailed,
                  "] Firmware check failed for 0000:81:00.0: expected 10.9.0.0.208, the EPROM "
                  "tool reports no version\n"},
        CheckCase{"NoVersionCharacters",
                  {"loader file version: none\n"},
                  kFlashCheckFailed,
                  "] Firmware check failed for 0000:81:00.0: expected 10.9.0.0.208, the EPROM "
                  "tool reports no version\n"}));

TEST_F(Flash, FailedRunIsNotChecked) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", "i.bin", "p.bin"}});
  mark(0);
  // The second step fails with 3, so the version query is never made.
  host_.fake.tool_statuses = {0, 3 << 8};
  std::string out;
  EXPECT_EQ(flash(0, &out), 3);
  EXPECT_TRUE(host_.fake.queries.empty());
}

}  // namespace
