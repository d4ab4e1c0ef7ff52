// Tests of the system log's datagrams and of a log daemon that stops reading.
#include "common/syslog_sender.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "common/host_fake.h"
#include "common/test_files.h"

namespace {

// Priorities are 24 plus the level: LOG_INFO 6 gives 30, LOG_WARNING 4 gives 28, LOG_ERR 3 gives
// 27; month 11 is "Dec".
TEST(SyslogDatagram, IsWhatSyslogWritesForZomek) {
  struct Case {
    const char* name;
    int level;
    int mday;
    const char* expected;
  } cases[] = {
      {"info, a day of one digit", LOG_INFO, 3, "<30>Dec  3 04:05:06 zomek[42]: flashed"},
      {"warning", LOG_WARNING, 13, "<28>Dec 13 04:05:06 zomek[42]: flashed"},
      {"error", LOG_ERR, 31, "<27>Dec 31 04:05:06 zomek[42]: flashed"},
  };
  for (const Case& c : cases) {
    struct tm when = {};
    when.tm_mon = 11;
    when.tm_mday = c.mday;
    when.tm_hour = 4;
    when.tm_min = 5;
    when.tm_sec = 6;
    EXPECT_EQ(syslog_datagram(c.level, when, 42, "flashed"), c.expected) << c.name;
  }
}

// A bound socket nobody reads: its queue fills after a few datagrams.
int silent_listener(const std::string& path) {
  // Bound but never read, and blocking on its side; only the sender must not wait.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(SyslogSender, ADaemonThatStopsReadingCostsRecordsNotTheRun) {
  ScratchDir dir;
  // The fake host captures what output().err writes, read back below as fake.output.err_text.
  ScopedFakeHost fake;
  std::string path = dir.path("log");
  int listener = silent_listener(path);
  SyslogSender sender(path);
  for (int i = 0; i < 1000; ++i) sender.send(LOG_INFO, "record");  // would block at the 11th
  // A thousand dropped records give exactly one warning, naming EAGAIN's text.
  EXPECT_EQ(fake.output.err_text,
            "zomek: warning: the system log does not take records (" + path +
                ": Resource temporarily unavailable); records it cannot take are left out of "
                "it, the event log keeps them\n");
  char datagram[256];
  // The records sent before the queue filled did arrive.
  ssize_t n = recv(listener, datagram, sizeof datagram, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(datagram, n).find(" zomek["), std::string::npos);
  close(listener);
}

TEST(SyslogSender, NoDaemonIsNoComplaint) {
  ScratchDir dir;
  ScopedFakeHost fake;
  // Nothing is bound at this path, so connect fails and no warning is given.
  SyslogSender sender(dir.path("no-log-here"));
  sender.send(LOG_ERR, "record");
  EXPECT_EQ(fake.output.err_text, "");
}

}  // namespace
