// Tests of the real host's timed queries, with real shell commands and a one-second limit.
#include "common/timed_query.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_files.h"

namespace {

struct QueryOutcome {
  QueryRun result;
  std::vector<std::string> lines;
};

QueryOutcome query(const std::string& command, size_t stop_after = 0) {
  QueryOutcome outcome;
  outcome.result = run_timed_query(
      command,
      [&](const std::string& line) {
        outcome.lines.push_back(line);
        return stop_after == 0 || outcome.lines.size() < stop_after;
      },
      1);
  return outcome;
}

// True once no process has the pid (a killed orphan is reaped by init soon after).
bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TimedQuery, HandsOnLinesAndEndsWithTheCommand) {
  QueryOutcome all = query("printf 'a\\nb\\nlast'; exit 3");
  EXPECT_EQ(all.result, QueryRun::kRan) << "the status is not looked at";
  EXPECT_EQ(all.lines, (std::vector<std::string>{"a\n", "b\n", "last"}));

  QueryOutcome first = query("yes line", 1);
  EXPECT_EQ(first.result, QueryRun::kRan) << "the rest is not read; the command ends on its pipe";
  EXPECT_EQ(first.lines, std::vector<std::string>{"line\n"});

  QueryOutcome missing = query("/nonexistent/tool 2>/dev/null");
  EXPECT_EQ(missing.result, QueryRun::kRan);
  EXPECT_TRUE(missing.lines.empty());
}

TEST(TimedQuery, ACommandThatNeverEndsIsKilledWithItsWholeGroup) {
  struct Case {
    const char* name;
    const char* command;  // prints the pid of a process that must not outlive the query
  } cases[] = {
      {"silent and never ending", "echo $$; exec sleep 600"},
      {"ends but leaves a child holding the pipe", "sleep 600 & echo $!"},
      {"prints its value, then hangs", "echo $$; echo 'loader file version: 1.2.3'; sleep 600"},
      {"holds the pipe after the value was found", "sleep 600 & echo $!; exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryOutcome run = query(c.command);
    EXPECT_EQ(run.result, QueryRun::kTimedOut);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(run.lines[0]))));
  }
}

// The tool runs from the descriptor it was opened on: what its name leads to later is not run.
TEST(TimedToolQuery, RunsTheOpenedFileWhateverItsNameLeadsToNow) {
  ScratchDir dir;
  std::string tool = dir.path("tool");
  auto write_script = [&](const std::string& text) {
    std::string staged = dir.path("staged");
    std::ofstream(staged) << text;
    ASSERT_EQ(chmod(staged.c_str(), 0755), 0);
    ASSERT_EQ(rename(staged.c_str(), tool.c_str()), 0);
  };
  write_script("#!/bin/sh\necho \"opened $1\"\n");
  int fd = open(tool.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  write_script("#!/bin/sh\necho swapped\n");
  std::vector<std::string> lines;
  auto keep = [&](const std::string& line) {
    lines.push_back(line);
    return true;
  };
  EXPECT_EQ(run_timed_tool_query({tool, fd, true}, {tool, "-V"}, keep, 5), QueryRun::kRan);
  EXPECT_EQ(lines, std::vector<std::string>{"opened -V\n"});
  close(fd);
}

// A program (not a script) gets standard input, output and error alone; a tool that could not
// be opened runs as one that fails.
TEST(TimedToolQuery, AProgramGetsNoDescriptorOfItsOwn) {
  int fd = open("/bin/sh", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::string> lines;
  auto keep = [&](const std::string& line) {
    lines.push_back(line);
    return true;
  };
  EXPECT_EQ(run_timed_tool_query({"/bin/sh", fd, false}, {"sh", "-c", "ls /proc/$$/fd"}, keep, 5),
            QueryRun::kRan);
  EXPECT_EQ(lines, (std::vector<std::string>{"0\n", "1\n", "2\n"}));
  close(fd);
  lines.clear();
  EXPECT_EQ(run_timed_tool_query({"./nic_fw/hfi1_eprom", -1, false}, {"x"}, keep, 5),
            QueryRun::kRan);
  EXPECT_TRUE(lines.empty());
}

TEST(TimedQuery, TimeLimitOnlyWhenItIsAWholeNumberOfSecondsUpToTheDefault) {
  struct Case {
    const char* value;  // null: unset
    int seconds;
  } cases[] = {{nullptr, 60}, {"", 60},   {"2", 2},   {"60", 60}, {"61", 60},
               {"0", 60},     {"-5", 60}, {"3s", 60}, {"1", 1}};
  for (const Case& c : cases) {
    std::optional<std::string> value;
    if (c.value) value = c.value;
    EXPECT_EQ(query_time_limit_seconds(value), c.seconds) << (c.value ? c.value : "unset");
  }
}

}  // namespace
