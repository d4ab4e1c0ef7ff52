// Tests of the command-line pre-check and the option parser.
#include "front/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host_fake.h"
#include "front/argv_test_support.h"
#include "inventory/viviz_AZA.h"

namespace {

// One pre-check case: the arguments exclude the program name, and report and rewritten are checked
// only when the result is kCmdLineGo; an empty rewritten list checks no argument.
struct PreCheckCase {
  const char* name;
  std::vector<std::string> args;  // without the program name
  int result;
  std::string report;
  std::vector<std::string> rewritten;  // the arguments afterwards, when the result is 0
};

class PreCheck : public testing::TestWithParam<PreCheckCase> {};

TEST_P(PreCheck, DecidesAndRewrites) {
  const PreCheckCase& c = GetParam();
  // Clearing the run state first keeps the report path set by an earlier case from leaking into
  // this one.
  reset_run_state();
  Argv a(c.args);
  EXPECT_EQ(verify_cmd_line_options(a.argc(), a.argv()), c.result);
  if (c.result != kCmdLineGo) return;
  EXPECT_EQ(g_XMLDiscoveryReport, c.report);
  for (size_t i = 0; i < c.rewritten.size(); ++i)
    EXPECT_EQ(std::string(a.argv()[i + 1]), c.rewritten[i]);
}

// kLong is 4096 characters, one more than the 4095 the pre-check allows, so kLong.substr(1) is the
// longest accepted path; kLongSilent is a dash and 4999 's' letters, a long word with no d or u,
// so no length rule applies to it.
const std::string kLong(4096, 'x');
const std::string kLongSilent = "-" + std::string(4999, 's');

// With three arguments the report is the second argument after rewriting, hence "-F" for {"-s",
// "/F"}; "a-b" passes because any dash counts; "xeth0y" is a boot setting because "eth" may appear
// anywhere; "-u" plus 4095 letters passes because only the rest of the word after u is measured;
// "a-"+kLong does not start with '-', so it is skipped, and the trailing "-d" has no path.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreCheck,
    testing::Values(
        PreCheckCase{"NoArguments", {}, kCmdLineGo, "", {}},
        PreCheckCase{"SlashD", {"/d"}, kCmdLineGo, "nicdiscovery.xml", {"-d"}},
        PreCheckCase{"SlashU", {"/u"}, kCmdLineGo, "nicdiscovery.xml", {"-u"}},
        PreCheckCase{"SlashS", {"/s"}, kCmdLineGo, "nicdiscovery.xml", {"-s"}},
        PreCheckCase{"SlashFAlone", {"/F"}, kCmdLineGo, "nicdiscovery.xml", {"-F"}},
        PreCheckCase{"PlainWord", {"word"}, kCmdLineRefused, "", {}},
        PreCheckCase{"LoneDash", {"-"}, kCmdLineRefused, "", {}},
        PreCheckCase{"DashInside", {"a-b"}, kCmdLineGo, "nicdiscovery.xml", {"a-b"}},
        PreCheckCase{"GluedU", {"-ureport.xml"}, kCmdLineGo, "nicdiscovery.xml", {"-ureport.xml"}},
        PreCheckCase{"DiscoverFile", {"-d", "out.xml"}, kCmdLineGo, "out.xml", {"-d", "out.xml"}},
        PreCheckCase{"SilentSlashF", {"-s", "/F"}, kCmdLineGo, "-F", {"-s", "-F"}},
        PreCheckCase{"SlashSSlashF", {"/s", "/F"}, kCmdLineGo, "-F", {"-s", "-F"}},
        PreCheckCase{"SlashFFirstOfTwo", {"/F", "/s"}, kCmdLineRefused, "", {}},
        PreCheckCase{"SecondNotRewrittenFromSlashD", {"-s", "/d"}, kCmdLineGo, "/d", {"-s", "/d"}},
        PreCheckCase{"FirstWithoutDash", {"x", "-s"}, kCmdLineRefused, "", {}},
        PreCheckCase{"BootSetting", {"eth2", "-bootenable", "iscsi"}, kCmdLineNoOp, "", {}},
        PreCheckCase{"BootSettingRom", {"xeth0y", "-bootenable", "rom"}, kCmdLineNoOp, "", {}},
        PreCheckCase{"BootSettingBadValue", {"eth0", "-bootenable", "on"}, kCmdLineRefused, "", {}},
        PreCheckCase{"BootSettingNoEth", {"ib0", "-bootenable", "rom"}, kCmdLineRefused, "", {}},
        PreCheckCase{"ThreeOtherArguments", {"-s", "-u", "in.xml"}, kCmdLineRefused, "", {}},
        PreCheckCase{"FourArguments", {"-s", "-F", "-y", "-p"}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongReportPath", {"-d", kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{
            "LongestAcceptedPath", {"-d", kLong.substr(1)}, kCmdLineGo, kLong.substr(1), {}},
        PreCheckCase{"LongGluedDiscoverPath", {"-d" + kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongApplyPath", {"-u", kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongGluedApplyPath", {"-u" + kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongSlashDPath", {"/d", kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongSlashUPath", {"/u", kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongCombinedApplyPath", {"-su", kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongGluedCombinedApplyPath", {"-su" + kLong}, kCmdLineRefused, "", {}},
        PreCheckCase{"LongestGluedApplyPath",
                     {"-u" + kLong.substr(1)},
                     kCmdLineGo,
                     "nicdiscovery.xml",
                     {"-u" + kLong.substr(1)}},
        PreCheckCase{"LongSilentLetters", {kLongSilent}, kCmdLineGo, "nicdiscovery.xml", {}},
        PreCheckCase{"LongSecondOption", {"-s", kLongSilent}, kCmdLineGo, kLongSilent, {}},
        PreCheckCase{"LongWordBeforeDiscover", {"a-" + kLong, "-d"}, kCmdLineGo, "-d", {}}),
    [](const testing::TestParamInfo<PreCheckCase>& info) { return info.param.name; });

// A parse case; complaint defaults to empty, which expects nothing on standard error.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  bool accepted;
  int32_t flags;
  std::string report;          // checked when not empty
  std::string complaint = "";  // on standard error
};

class OptionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(OptionParse, SetsBits) {
  const ParseCase& c = GetParam();
  reset_run_state();
  Argv a(c.args);
  // The pre-check must pass first, so the parser sees the slash forms already rewritten and the
  // report path already set.
  ASSERT_EQ(verify_cmd_line_options(a.argc(), a.argv()), kCmdLineGo);
  ScopedFakeOutput console;
  EXPECT_EQ(parse_options(a.argc(), a.argv()), c.accepted);
  EXPECT_EQ(console.output.err_text, c.complaint);
  EXPECT_EQ(g_iFlag, c.flags);
  if (!c.report.empty()) {
    EXPECT_EQ(g_XMLDiscoveryReport, c.report);
  }
}

// "/u" becomes "-u" with no argument, so only getopt's missing-argument line reaches standard
// error, named with the program word "zomek"; in "-ud" the d is u's argument, not the discover
// bit; 4999 repeated s letters still set the single silent bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParse,
    testing::Values(
        ParseCase{"None", {}, true, 0, ""},
        ParseCase{"Combined", {"-sF"}, true, kOptSilent | kOptForce, ""},
        ParseCase{"LowerF", {"-f"}, true, kOptForce, ""},
        ParseCase{"TwoWords", {"-s", "-F"}, true, kOptSilent | kOptForce, ""},
        ParseCase{"GluedReport", {"-ureport.xml"}, true, kOptApply, "report.xml"},
        ParseCase{"UWithD", {"-ud"}, true, kOptApply, "d"},
        ParseCase{"USeparate", {"-u", "in.xml"}, true, kOptApply, "in.xml"},
        ParseCase{"SilentApply", {"-su", "in.xml"}, true, kOptSilent | kOptApply, "in.xml"},
        ParseCase{
            "SlashUAlone", {"/u"}, false, 0, "", "zomek: option requires an argument -- 'u'\n"},
        ParseCase{"BareI", {"-i"}, false, 0, ""}, ParseCase{"Help", {"-h"}, false, 0, ""},
        ParseCase{"Unknown", {"-x"}, false, 0, "", "zomek: invalid option -- 'x'\n"},
        ParseCase{"NonOptionWord", {"a-b"}, true, 0, ""},
        ParseCase{"LongSilentLetters", {kLongSilent}, true, kOptSilent, ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Each of the three bits alone must silence usage, so the state is reset between them; with no bit
// set, rfind at position 0 checks that the text starts with the USAGE line.
TEST(Usage, IsSilencedBySilentDiscoveryAndApplyBits) {
  for (int32_t bit : {kOptSilent, kOptDiscover, kOptApply}) {
    reset_run_state();
    g_iFlag = bit;
    ScopedFakeOutput console;
    usage();
    EXPECT_EQ(console.output.out_text, "");
  }
  reset_run_state();
  ScopedFakeOutput console;
  usage();
  std::string text = console.output.out_text;
  EXPECT_EQ(text.rfind("USAGE: zomek [ -s ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n", 0), 0u);
  EXPECT_NE(text.find("\t With no option, interactively upgrade firmware. \n"), std::string::npos);
  EXPECT_NE(text.find("\t -h  Display this help menu.\n"), std::string::npos);
}

}  // namespace
