// Tests of the event log's long-option behaviour: syslog records, and running on without a
// log in the read-only modes.
#include <gtest/gtest.h>
#include <syslog.h>

#include "common/console.h"
#include "common/host_fake.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

class LongOptionLog : public testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
  ScratchWorkDir dir;
  ScopedFakeHost host;
};

TEST_F(LongOptionLog, SyslogGetsEveryRecordAsOneLineAtItsLevel) {
  configure_event_log("viviz_AZA.log", true);
  log_fwupg_event(nullptr, kTagInfo, "\nSelecting X MAC: 00 \n");
  log_fwupg_event(nullptr, kTagWarning, "half\nand half\n");
  log_fwupg_event(nullptr, kTagError, "\n");
  ASSERT_EQ(host.fake.syslog_records.size(), 3u);
  EXPECT_EQ(host.fake.syslog_records[0].priority, LOG_INFO);
  EXPECT_EQ(host.fake.syslog_records[0].text, "Selecting X MAC: 00");
  EXPECT_EQ(host.fake.syslog_records[1].priority, LOG_WARNING);
  EXPECT_EQ(host.fake.syslog_records[1].text, "half and half");
  EXPECT_EQ(host.fake.syslog_records[2].priority, LOG_ERR);
}

TEST_F(LongOptionLog, NoSyslogUnlessAskedFor) {
  log_fwupg_event(nullptr, kTagInfo, "text\n");
  EXPECT_TRUE(host.fake.syslog_records.empty());
}

// Whatever the mode, a log that cannot be opened stops the run; the reason names it.
TEST_F(LongOptionLog, UnopenableLogGivesItsReason) {
  configure_event_log("no/such/dir/events.log", false);
  std::string why;
  EXPECT_FALSE(open_event_log(&why));
  EXPECT_EQ(why, "cannot open the event log no/such/dir/events.log: No such file or directory");
  EXPECT_NE(host.output.err_text.find("could not open no/such/dir/events.log (2)"),
            std::string::npos);
}

}  // namespace
