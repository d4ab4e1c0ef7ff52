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
  struct Case {
    const char* tag;
    std::string own, outside;
    int priority;
    std::string line;
  } cases[] = {
      {kTagInfo, "", "\nSelecting X MAC: 00 \n", LOG_INFO, "Selecting X MAC: 00"},
      {kTagWarning, "", "half\nand half\n", LOG_WARNING, "half\\nand half"},
      {kTagError, "", "\n", LOG_ERR, ""},
      {kTagError, "Firmware Upgrade failed\n ", "tool\r\n", LOG_ERR,
       "Firmware Upgrade failed  tool\\r"},
      {kTagInfo, "",
       "rom 1\r[ERROR] x\xc2\x9b"
       "2K\n",
       LOG_INFO,
       "rom 1\\r[ERROR] x\\xc2\\x9b"
       "2K"},
  };
  for (const Case& c : cases) log_fwupg_record(nullptr, c.tag, c.own, c.outside);
  ASSERT_EQ(host.fake.syslog_records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(host.fake.syslog_records[i].priority, cases[i].priority) << i;
    EXPECT_EQ(host.fake.syslog_records[i].text, cases[i].line) << i;
  }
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
