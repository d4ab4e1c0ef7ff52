// Tests of the long-option grammar: which command lines it takes, and what it makes of them.
#include "front/long_options.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "front/argv_test_support.h"

namespace {

// One row of the table-driven grammar test. Fields after refusal default to what a line selecting
// nothing leaves, so a case lists only what differs. Mode::kUpdate is the mode left when no mode
// option is taken, as in the Version and Help cases.
struct GrammarCase {
  const char* name;
  std::vector<std::string> args;
  const char* refusal;  // a part of the reason, or null when the line is taken
  Mode mode = Mode::kUpdate;
  bool force = false;
  // Compared for refused lines too, since parse_long_options sets it before refusing.
  bool json = false;
  const char* log = "";
  bool syslog = false;
  const char* apply = "";
  LongAction action = LongAction::kRun;
};

class Grammar : public testing::TestWithParam<GrammarCase> {};

// Parses args into *line. With a refusal expected, checks that the line is refused with it and
// returns false; otherwise expects the line taken.
bool parsed_unless_refused(const std::vector<std::string>& args, const char* refusal,
                           LongCommandLine* line) {
  // Callers skip to the next case when this returns false, so field checks run only on lines that
  // were taken; an unexpected refusal also returns false after its failed expectation.
  Argv argv(args);
  std::string err;
  bool taken = parse_long_options(argv.argc(), argv.argv(), line, &err);
  if (refusal) {
    EXPECT_FALSE(taken);
    EXPECT_NE(err.find(refusal), std::string::npos) << err;
    return false;
  }
  EXPECT_TRUE(taken) << err;
  return taken;
}

TEST_P(Grammar, ParsesOrRefuses) {
  const GrammarCase& c = GetParam();
  Argv argv(c.args);
  LongCommandLine line;
  std::string err;
  bool taken = parse_long_options(argv.argc(), argv.argv(), &line, &err);
  // json is compared before the refusal branch, so a refused line must still report whether --json
  // was on it.
  EXPECT_EQ(line.config.json, c.json);
  if (c.refusal) {
    EXPECT_FALSE(taken);
    EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
    // The reason must be one line, as the header promises.
    EXPECT_EQ(err.find('\n'), std::string::npos) << "one line: " << err;
    return;
  }
  // ASSERT ends the case, so the fields of a line refused by mistake are not compared.
  ASSERT_TRUE(taken) << err;
  EXPECT_EQ(line.action, c.action);
  EXPECT_EQ(line.config.mode, c.mode);
  EXPECT_EQ(line.config.force, c.force);
  EXPECT_EQ(line.config.log_file, c.log);
  EXPECT_EQ(line.config.syslog, c.syslog);
  EXPECT_EQ(line.config.apply_file, c.apply);
}

// Each case is named by its name field in the test output. ApplyWithoutFile fails inside
// getopt_long because no word follows --apply, while ApplyEmptyFile reaches combination_error.
// LogTakesAnOption is refused yet expects json true, because the pre-scan saw --json. LogDashFile
// shows that only a value starting with "--" counts as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grammar,
    testing::Values(
        GrammarCase{"Version",
                    {"--version"},
                    nullptr,
                    Mode::kUpdate,
                    false,
                    false,
                    "",
                    false,
                    "",
                    LongAction::kVersion},
        GrammarCase{"Help",
                    {"--help"},
                    nullptr,
                    Mode::kUpdate,
                    false,
                    false,
                    "",
                    false,
                    "",
                    LongAction::kHelp},
        GrammarCase{"Batch", {"--batch"}, nullptr, Mode::kBatch},
        GrammarCase{"BatchForce", {"--force", "--batch"}, nullptr, Mode::kBatch, true},
        GrammarCase{"CheckForce", {"--check", "--force"}, nullptr, Mode::kCheck, true},
        GrammarCase{"CurrentJson", {"--current", "--json"}, nullptr, Mode::kCurrent, false, true},
        GrammarCase{"ApplyWithEverything",
                    {"--apply", "in.xml", "--json", "--log=/var/log/z.log", "--syslog"},
                    nullptr,
                    Mode::kApply,
                    false,
                    true,
                    "/var/log/z.log",
                    true,
                    "in.xml"},
        GrammarCase{"ApplyJoined",
                    {"--apply=a b.xml"},
                    nullptr,
                    Mode::kApply,
                    false,
                    false,
                    "",
                    false,
                    "a b.xml"},
        GrammarCase{"NoMode", {"--json"}, "exactly one of", Mode::kUpdate, false, true},
        GrammarCase{"TwoModes", {"--batch", "--check"}, "exactly one of"},
        GrammarCase{"ModeTwice", {"--current", "--current"}, "exactly one of"},
        GrammarCase{"ForceWithCurrent", {"--current", "--force"}, "--force goes only"},
        GrammarCase{"ForceWithApply", {"--apply", "a.xml", "--force"}, "--force goes only"},
        GrammarCase{"ApplyWithoutFile", {"--apply"}, "needs a value"},
        GrammarCase{"ApplyEmptyFile", {"--apply", ""}, "--apply needs a file name"},
        GrammarCase{"LogWithoutFile", {"--batch", "--log"}, "needs a value"},
        GrammarCase{"LogEmptyFile", {"--batch", "--log="}, "--log needs a file name"},
        GrammarCase{"LegacyOptionMixedIn", {"--batch", "-s"}, "-s of the short grammar"},
        GrammarCase{"LegacyWordMixedIn", {"-sF", "--batch"}, "-s of the short grammar"},
        GrammarCase{"SlashFormMixedIn", {"--batch", "/s"}, "unexpected argument /s"},
        GrammarCase{"UnknownLong", {"--batch", "--frobnicate"}, "--frobnicate"},
        GrammarCase{"Abbreviated", {"--ba"}, "option --ba must be written in full (--batch)"},
        GrammarCase{"AbbreviatedAfterAMode", {"--check", "--fo"}, "--fo must be written in full"},
        GrammarCase{"AbbreviatedWithValue",
                    {"--current", "--lo=z.log"},
                    "--lo must be written in full (--log)"},
        GrammarCase{
            "AbbreviatedBeforeValue", {"--ap", "in.xml"}, "--ap must be written in full (--apply)"},
        GrammarCase{"AbbreviatedVersion", {"--vers"}, "--vers must be written in full"},
        GrammarCase{"LogTakesAnOption",
                    {"--batch", "--log", "--json"},
                    "--log needs a value, not --json",
                    Mode::kUpdate,
                    false,
                    true},
        GrammarCase{"LogJoinedTakesAnOption", {"--batch", "--log=--x"}, "--log needs a value"},
        GrammarCase{
            "ApplyTakesAnOption", {"--apply", "--batch"}, "--apply needs a value, not --batch"},
        GrammarCase{"LogDashFile",
                    {"--batch", "--log", "-z.log"},
                    nullptr,
                    Mode::kBatch,
                    false,
                    false,
                    "-z.log"},
        GrammarCase{"VersionWithMore",
                    {"--version", "--json"},
                    "take no other option",
                    Mode::kUpdate,
                    false,
                    true},
        GrammarCase{"HelpWithMode", {"--help", "--batch"}, "take no other option"},
        GrammarCase{"UsageErrorStillKnowsJson",
                    {"--batch", "--current", "--json"},
                    "exactly one of",
                    Mode::kUpdate,
                    false,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// --device and --version V: which adapters and which version; --version alone still prints.
TEST(Grammar, DevicesAndPinnedVersion) {
  // Cases for --device and the pinned version; devices and pinned are compared only for lines that
  // are taken.
  struct Case {
    std::vector<std::string> args;
    const char* refusal;  // a part of the reason, or null when the line is taken
    std::vector<std::string> devices = {};
    const char* pinned = "";
  };
  // Where --version sits decides what it means. "--version 10.9.0.0.208 --check" pins a version,
  // while "--version 10.9.2" alone pins one but selects no mode. "--batch --version" and
  // "--version --batch" are both print-version requests with another option and are refused.
  const Case cases[] = {
      {{"--batch", "--device", "0000:05:00.0"}, nullptr, {"0000:05:00.0"}},
      {{"--check", "--device=0000:81:00.0", "--device", "0000:05:00.0"},
       nullptr,
       {"0000:81:00.0", "0000:05:00.0"}},
      {{"--apply", "a.xml", "--device", "0000:05:00.0"}, nullptr, {"0000:05:00.0"}},
      {{"--batch", "--device", "0000:AF:00.1"}, nullptr, {"0000:af:00.1"}},
      {{"--batch", "--version", "10.9.2"}, nullptr, {}, "10.9.2"},
      {{"--version", "10.9.0.0.208", "--check", "--force"}, nullptr, {}, "10.9.0.0.208"},
      {{"--batch", "--version=10.10.0"}, nullptr, {}, "10.10.0"},
      {{"--batch", "--device", "05:00.0"}, "--device needs a bus ID such as"},
      {{"--batch", "--device", "0000:05:00.9"}, "not 0000:05:00.9"},
      {{"--batch", "--device", "--json"}, "--device needs a value, not --json"},
      {{"--batch", "--device"}, "needs a value"},
      {{"--current", "--device", "0000:05:00.0"}, "--device goes only with"},
      {{"--batch", "--version", "10"}, "--version needs a version such as 10.9.2, not 10"},
      {{"--batch", "--version", "10.x.1"}, "not 10.x.1"},
      {{"--batch", "--version", "1.2.3.4.5.6.7"}, "not 1.2.3.4.5.6.7"},
      {{"--batch", "--version", ""}, "not "},
      {{"--apply", "a.xml", "--version", "10.9.2"}, "--version VERSION goes only with"},
      {{"--current", "--version", "10.9.2"}, "--version VERSION goes only with"},
      {{"--version", "10.9.2"}, "exactly one of"},
      {{"--batch", "--version"}, "take no other option"},
      {{"--version", "--batch"}, "take no other option"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the arguments to every failure in this pass, since these cases have no
    // names.
    SCOPED_TRACE(testing::PrintToString(c.args));
    LongCommandLine line;
    if (!parsed_unless_refused(c.args, c.refusal, &line)) continue;
    EXPECT_EQ(line.action, LongAction::kRun);
    EXPECT_EQ(line.config.devices, c.devices);
    EXPECT_EQ(line.config.pinned_version, c.pinned);
  }
}

// --history lists alone (with --json at most); --metrics FILE goes with every other mode.
TEST(Grammar, HistoryAndMetrics) {
  struct Case {
    std::vector<std::string> args;
    const char* refusal;  // a part of the reason, or null when the line is taken
    Mode mode = Mode::kUpdate;
    const char* metrics = "";
  };
  // Every option except --json counts against --history, so --log, --metrics and --device are each
  // refused with it. A 4096-character --metrics name is one past the 4095 allowed.
  const Case cases[] = {
      {{"--history"}, nullptr, Mode::kHistory},
      {{"--json", "--history"}, nullptr, Mode::kHistory},
      {{"--history", "--batch"}, "exactly one of"},
      {{"--history", "--log", "z.log"}, "--history goes only with --json"},
      {{"--history", "--metrics", "z.prom"}, "--history goes only with --json"},
      {{"--history", "--device", "0000:05:00.0"}, "--history goes only with --json"},
      {{"--hist"}, "--hist must be written in full (--history)"},
      {{"--check", "--metrics", "/var/lib/node/zomek.prom"},
       nullptr,
       Mode::kCheck,
       "/var/lib/node/zomek.prom"},
      {{"--batch", "--metrics=z.prom", "--json"}, nullptr, Mode::kBatch, "z.prom"},
      {{"--current", "--metrics", "z.prom"}, nullptr, Mode::kCurrent, "z.prom"},
      {{"--apply", "a.xml", "--metrics", "z.prom"}, nullptr, Mode::kApply, "z.prom"},
      {{"--check", "--metrics"}, "needs a value"},
      {{"--check", "--metrics="}, "--metrics needs a file name"},
      {{"--check", "--metrics", "--json"}, "--metrics needs a value, not --json"},
      {{"--check", "--metrics", std::string(4096, 'm')}, "--metrics file name is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    LongCommandLine line;
    if (!parsed_unless_refused(c.args, c.refusal, &line)) continue;
    EXPECT_EQ(line.config.mode, c.mode);
    EXPECT_EQ(line.config.metrics_file, c.metrics);
    // Every --history line that is taken must also report read_only().
    EXPECT_TRUE(line.config.mode != Mode::kHistory || line.config.read_only());
  }
}

TEST(Grammar, OnlyLinesWithALongOptionLeaveTheLegacyGrammar) {
  struct Case {
    std::vector<std::string> args;
    bool long_grammar;
  } cases[] = {
      {{}, false},
      {{"-s", "-F"}, false},
      {{"-d", "out.xml"}, false},
      {{"--"}, false},  // the legacy parser's end of options
      {{"-"}, false},
      {{"--batch"}, true},
      {{"-s", "--json"}, true},
      {{"eth0", "-bootenable", "--rom"}, true},
  };
  for (Case& c : cases) {
    Argv argv(c.args);
    EXPECT_EQ(has_long_option(argv.argc(), argv.argv()), c.long_grammar)
        << testing::PrintToString(c.args);
  }
}

TEST(Grammar, HelpShowsBothGrammarsAndBothStatusTables) {
  // The fragment "\t 100  --check only" pins the row layout: a tab, a space, then the number
  // padded to its column width.
  std::string help = long_help_text();
  for (const char* part : {"USAGE: zomek [ -s ]", "--batch", "--check", "--apply FILE", "--syslog",
                           "Exit statuses of the legacy options",
                           "Exit statuses of the long options", "\t 100  --check only"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // rfind from position 0 matches only at the start, so this checks a prefix.
  EXPECT_EQ(version_line().rfind("zomek ", 0), 0u);
}

// The help text with its runs of blanks as single spaces and its `x` marks dropped.
std::string flattened(std::string_view text) {
  // Blanks of any kind collapse to one space and leading blanks are dropped. A meaning wrapped
  // over several help lines therefore compares equal to its one-line form.
  std::string out;
  for (char c : text) {
    if (c == '`') continue;
    bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  return out;
}

TEST(Grammar, HelpHoldsEveryStatusRowWhole) {
  // Each table title followed by a colon, and each status row, must appear whole once both sides
  // are flattened, whatever the wrapping and padding.
  std::string help = flattened(long_help_text());
  auto expect_rows = [&](std::span<const StatusMeaning> rows) {
    for (const StatusMeaning& row : rows) {
      // The expected row is flattened too, since a meaning may hold backticks or runs of blanks of
      // its own.
      std::string wanted = flattened(std::to_string(row.status) + " " + row.meaning);
      EXPECT_NE(help.find(wanted), std::string::npos) << wanted;
    }
  };
  for (const StatusTable& table : kLegacyStatusTables) {
    EXPECT_NE(help.find(flattened(table.title) + ":"), std::string::npos) << table.title;
    expect_rows(table.rows);
  }
  expect_rows(kLongStatuses);
}

TEST(Grammar, HelpStatusRowsFitEightyColumns) {
  std::string help = long_help_text();
  // Only the status tables are measured, from the first "Exit statuses" heading to the end.
  std::string tables = help.substr(help.find("Exit statuses"));
  size_t start = 0;
  while (start < tables.size()) {
    size_t end = tables.find('\n', start);
    std::string line = tables.substr(start, end - start);
    size_t columns = 0;
    // A tab moves to the next multiple of 8, from column 0 to 8 or from 13 to 16; every other
    // character takes one column.
    for (char c : line) columns = c == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
    EXPECT_LE(columns, 80u) << line;
    start = end + 1;
  }
}

}  // namespace
