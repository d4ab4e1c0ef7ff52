// Tests of the console writer and the event log records.
#include "common/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "common/host_fake.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

// Each test starts and ends with reset_run_state, writes its log under a scratch directory and
// pins the fake clock, so time_text can rebuild the exact timestamp that write_record puts in a
// record.
class EventLog : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    path_ = scratch_.path("viviz_AZA.log");
    host_.fake.clock = 1700000000;
  }
  void TearDown() override { reset_run_state(); }
  // The stream is opened directly in append mode, bypassing open_event_log and its checks, so
  // these tests look only at the record layout.
  FILE* open_log() { return fopen(path_.c_str(), "a"); }
  std::string time_text() {
    time_t t = host_.fake.clock;
    char buf[52];
    ctime_r(&t, buf);
    // ctime_r writes 24 characters and then a newline; keeping the first 24 drops that newline,
    // just as write_record cuts its time text at the first '\n'.
    return std::string(buf, 24);
  }

  ScopedFakeHost host_;
  ScratchDir scratch_;
  std::string path_;
};

// The whole file is compared after every record, so a record still held in the stdio buffer fails
// at once. record_text is the own text as given, followed by the outside text with its inner
// controls escaped. For example, own "Firmware Upgrade failed\n " with text "a\nb\n" keeps the own
// newline and the final newline, but the newline between a and b becomes "\\n".
TEST_F(EventLog, RecordsCarryTagTimeAndTextFlushedAtOnce) {
  struct Case {
    const char* tag;
    std::string own, text;
    std::string record_text;
  } cases[] = {
      {kTagInfo, "", "started\n", "started\n"},
      {kTagWarning, "", "\n", "\n"},
      {kTagError, "", "100% done", "100% done"},
      // The layout's surrounding newlines stay; every newline, CR, control byte and C1
      // control inside is escaped, so no field starts a record of its own.
      {kTagInfo, "", "\n\nSelecting A MAC: 00 \n", "\n\nSelecting A MAC: 00 \n"},
      {kTagInfo, "", "Summary rom=10.10.0.0.300\n[ERROR]     [x] FORGED\n",
       "Summary rom=10.10.0.0.300\\n[ERROR]     [x] FORGED\n"},
      {kTagError, "", "check\r[ERROR] \x1b[1m\xc2\x85\t\\n\n",
       "check\\r[ERROR] \\x1b[1m\\xc2\\x85\\t\\\\n\n"},
      {kTagError, "Firmware Upgrade failed\n ", "a\nb\n", "Firmware Upgrade failed\n a\\nb\n"},
      {kTagInfo, "Flash it?\n y/n/q (y): ", "\n\n", "Flash it?\n y/n/q (y): \n\n"},
  };
  FILE* log = open_log();
  std::string expected;
  for (const Case& c : cases) {
    log_fwupg_record(log, c.tag, c.own, c.text);
    // The expected layout is the tag, a space, the time in brackets, a space, the text, then one
    // newline.
    expected += std::string(c.tag) + " [" + time_text() + "] " + c.record_text + "\n";
    EXPECT_EQ(read_text_file(path_), expected) << "not flushed after " << c.tag;
  }
  fclose(log);
  // Each tag is checked at its full width of 11 characters, with the padding that keeps the fields
  // of every record aligned.
  EXPECT_EQ(std::string(kTagInfo), "[INFO]     ");
  EXPECT_EQ(std::string(kTagWarning), "[WARNING]  ");
  EXPECT_EQ(std::string(kTagError), "[ERROR]    ");
}

// Two separate streams are opened in turn; the second record must land after the first rather than
// overwrite it.
TEST_F(EventLog, SecondWriterAppends) {
  FILE* first = open_log();
  log_fwupg_event(first, kTagInfo, "one");
  fclose(first);
  FILE* second = open_log();
  log_fwupg_event(second, kTagInfo, "two");
  fclose(second);
  std::string text = read_text_file(path_);
  EXPECT_LT(text.find("one"), text.find("two"));
  EXPECT_NE(text.find("two"), std::string::npos);
}

// While logging is off, write_record returns before touching the file, so only the record written
// after event_logging_on appears.
TEST_F(EventLog, SwitchedOffWritesNothing) {
  FILE* log = open_log();
  event_logging_off();
  log_fwupg_event(log, kTagInfo, "hidden");
  event_logging_on();
  log_fwupg_event(log, kTagInfo, "shown");
  fclose(log);
  std::string text = read_text_file(path_);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("shown"), std::string::npos);
}

// The default log name is relative, so under /proc it cannot be created. The error text is copied
// before the old directory is restored. The anchored pattern also proves no second "zomek:" line
// follows, because this failure is not a refusal.
TEST_F(EventLog, OpenFailureReportsOnStandardError) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir("/proc"), 0);  // nothing can be created there
  std::string why;
  bool opened = open_event_log(&why);
  std::string err = host_.output.err_text;
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex("^FWUPG_ERROR: could not open viviz_AZA\\.log \\(\\d+\\), console\\.cc,\\d+\\n$")))
      << err;
}

// The open of another user's symbolic link fails with errno 40 (ELOOP on Linux). Because the
// refusal flag is set, open_event_log adds the trust check's reason as a second line.
TEST_F(EventLog, LinkOfAnotherUserIsNotFollowed) {
  std::string target = scratch_.path("target");
  { std::ofstream(target) << "root's file\n"; }
  ASSERT_TRUE(make_link_of_another_user(target, path_, &host_.fake.uid));
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  std::string why;
  bool opened = open_event_log(&why);
  ASSERT_EQ(chdir(cwd), 0);
  unlink(target.c_str());
  EXPECT_FALSE(opened);
  EXPECT_TRUE(std::regex_search(
      host_.output.err_text,
      std::regex("^FWUPG_ERROR: could not open viviz_AZA\\.log \\(40\\), console\\.cc,\\d+\\n"
                 "zomek: viviz_AZA\\.log is a symbolic link of uid \\d+, neither root nor the "
                 "user zomek runs as \\(uid \\d+\\); it is not followed\\n$")))
      << host_.output.err_text;
}

// A second name of another user's file (made where protected_hardlinks is off) is not appended
// to; a file of root's with two names is.
TEST_F(EventLog, HardLinkedFileRootDoesNotOwnIsNotAppendedTo) {
  // Changing the file's owner with chown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "the file is given away as root";
  std::string target = scratch_.path("theirs");
  { std::ofstream(target) << "their file\n"; }
  ASSERT_EQ(link(target.c_str(), path_.c_str()), 0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  std::string why;
  // At this point the file has two names but root owns it, so hard_linked_by_another is false and
  // the open succeeds. reset_console then closes that stream before the owner changes.
  bool roots = open_event_log(&why);
  reset_console();
  ASSERT_EQ(chown(target.c_str(), 4321, 4321), 0);
  // With 2 links and owner uid 4321, open_log_file closes the descriptor and returns the EMLINK
  // refusal.
  bool theirs = open_event_log(&why);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(roots);
  EXPECT_FALSE(theirs);
  EXPECT_NE(host_.output.err_text.find("zomek: the event log viviz_AZA.log has 2 hard links and "
                                       "does not belong to root; it is not appended to\n"),
            std::string::npos)
      << host_.output.err_text;
  // The other user's file still holds only its own text, so nothing was appended through the
  // second name.
  EXPECT_EQ(read_text_file(target), "their file\n");
}

// The fake disk makes both writes fail. log_write_failed lets only the first failure be reported,
// so standard error holds exactly one line and standard output nothing.
TEST_F(EventLog, FullDiskIsReportedOnceAndTheRunGoesOn) {
  host_.fake.log_disk_full = true;
  std::string why;
  ASSERT_TRUE(open_event_log(&why));
  log_fwupg_event(pfwupg_fout, kTagInfo, "first\n");
  log_fwupg_event(pfwupg_fout, kTagError, "second\n");
  EXPECT_EQ(host_.output.err_text,
            "zomek: cannot write the event log viviz_AZA.log: No space left on device\n");
  EXPECT_EQ(host_.output.out_text, "");
}

// The text is written unchanged, with no format expansion of "%" or "%s". Each option bit set
// alone is enough to keep "hidden" off the console.
TEST(PrintMessage, WritesTextUnchangedUnlessSilenced) {
  reset_run_state();
  ScopedFakeOutput console;
  print_message("50% and %s\n");
  for (int32_t bit : {kOptSilent, kOptDiscover, kOptApply}) {
    g_iFlag = bit;
    print_message("hidden\n");
  }
  EXPECT_EQ(console.output.out_text, "50% and %s\n");
  EXPECT_EQ(console.output.err_text, "");
  reset_run_state();
}

}  // namespace
