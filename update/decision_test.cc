// Tests of the update decision: the answer rules, the question, the newer test and the
// messages.
#include "update/decision.h"

#include <gtest/gtest.h>

#include "common/console.h"
#include "update/update_test_support.h"

namespace {

using update_test::Entry;
using update_test::UpdateTest;

// Must equal the text fw_version_message writes, since prompts and log records are built from it.
const std::string kQuestion = "Would you like to flash the firmware?\n";

struct AnswerCase {
  const char* name;
  std::string line;  // as read, newline kept when present
  int def_ans;
  int expected;
};

// Makes a failing case report its name instead of a byte dump.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerCode : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerCode, OneLineDecides) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(answer_code(c.line, c.def_ans), c.expected);
}

// Some edge cases traced: "y\r\n" becomes "y\r" and gives 1. "\n\n" becomes "\n" and gives 1. A
// bare "y" is length 1 and takes the default. 600 'y' characters are cut to 499 with no newline,
// matching no word.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerCode,
    testing::Values(AnswerCase{"EnterTakesDefaultYes", "\n", 0, 0},
                    AnswerCase{"EnterTakesDefaultNo", "\n", 1, 1}, AnswerCase{"y", "y\n", 1, 0},
                    AnswerCase{"yes", "yes\n", 1, 0}, AnswerCase{"Y", "Y\n", 1, 0},
                    AnswerCase{"Yes", "Yes\n", 1, 0}, AnswerCase{"YES", "YES\n", 1, 0},
                    AnswerCase{"yEsIsNo", "yEs\n", 0, 1}, AnswerCase{"q", "q\n", 0, 2},
                    AnswerCase{"Q", "Q\n", 0, 2}, AnswerCase{"Quit", "Quit\n", 0, 2},
                    AnswerCase{"QUIT", "QUIT\n", 0, 2}, AnswerCase{"quit", "quit\n", 0, 2},
                    AnswerCase{"qUITIsNo", "qUIT\n", 0, 1}, AnswerCase{"HiddenC", "c\n", 1, 3},
                    AnswerCase{"HiddenCapitalC", "C\n", 1, 3}, AnswerCase{"n", "n\n", 0, 1},
                    AnswerCase{"no", "no\n", 0, 1}, AnswerCase{"BlankBeforeY", " y\n", 0, 1},
                    AnswerCase{"BlankAfterY", "y \n", 0, 1},
                    AnswerCase{"CarriageReturnKept", "y\r\n", 0, 1},
                    AnswerCase{"TwoNewlines", "\n\n", 0, 1},
                    AnswerCase{"OneCharacterAtEndOfInputIsDefault", "y", 1, 1},
                    AnswerCase{"OneOtherCharacterAtEndOfInputIsDefault", "x", 0, 0},
                    AnswerCase{"WordAtEndOfInput", "yes", 1, 0},
                    AnswerCase{"QuitAtEndOfInput", "quit", 0, 2}, AnswerCase{"EmptyIsNo", "", 0, 1},
                    AnswerCase{"NulInsideIsNo", std::string("y\0x\n", 4), 1, 1},
                    // Only the first 499 characters count: a "y" beyond them is not seen, and a
                    // line cut there has lost its newline.
                    AnswerCase{"YBeyondTheLimit", std::string(499, ' ') + "y\n", 0, 1},
                    AnswerCase{"LongLineOfYes", std::string(600, 'y') + "\n", 0, 1}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// nfwu_yesno from a table of typed lines: what it prints, logs, returns and leaves unread.
struct AskCase {
  const char* name;
  std::vector<std::string> typed;
  int def_ans;
  const char* yorn;
  int expected;
  size_t left_unread;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class Ask : public UpdateTest, public testing::WithParamInterface<AskCase> {};

TEST_P(Ask, PromptsReadsOneLineAndLogsIt) {
  const AskCase& c = GetParam();
  // Queues the typed lines; what nfwu_yesno does not read stays in host_.fake.answers.
  type(c.typed);
  int code = nfwu_yesno(kQuestion, c.def_ans, c.yorn);
  std::string out = take_output();

  EXPECT_EQ(code, c.expected);
  // Exactly one line is consumed per question, however long it is.
  EXPECT_EQ(host_.fake.answers.size(), c.left_unread);
  std::string prompt = kQuestion + " y/n/q (" + c.yorn + "):";
  // With no input the prompt is followed by the quit message, and nothing is logged.
  if (c.typed.empty()) {
    EXPECT_EQ(out, prompt + "Unknown input problem!\nQuit...\n");
    EXPECT_EQ(log_text(), "");
  } else {
    EXPECT_EQ(out, prompt);
    // The log records only the first kAnswerLimit characters of the line.
    std::string as_read = c.typed.front().substr(0, kAnswerLimit);
    EXPECT_EQ(log_text(), record(kTagInfo, prompt + " " + as_read + "\n"));
  }
}

// "OneCharacterNoNewlineAtEnd" gives 1 for "q" because a length-1 line takes the default.
// "LongLineIsOneAnswer" cuts 550 'x' characters plus "y" to 499 'x' characters, answers 1 and
// leaves the second line unread.
INSTANTIATE_TEST_SUITE_P(
    Table, Ask,
    testing::Values(
        AskCase{"EnterDefaultYes", {"\n", "n\n"}, 0, "y", 0, 1},
        AskCase{"EnterDefaultNo", {"\n"}, 1, "n", 1, 0},
        AskCase{"BlankLineThenY", {"\n", "y\n"}, 1, "n", 1, 1},
        AskCase{"BlankBeforeY", {" y\n"}, 0, "y", 1, 0}, AskCase{"YES", {"YES\n"}, 1, "n", 0, 0},
        AskCase{"yEs", {"yEs\n"}, 0, "y", 1, 0}, AskCase{"QUIT", {"QUIT\n", "y\n"}, 0, "y", 2, 1},
        AskCase{"qUIT", {"qUIT\n"}, 0, "y", 1, 0}, AskCase{"c", {"c\n"}, 1, "n", 3, 0},
        AskCase{"OneCharacterNoNewlineAtEnd", {"q"}, 1, "n", 1, 0},
        AskCase{"EndOfInput", {}, 0, "y", 2, 0},
        AskCase{"LongLineIsOneAnswer", {std::string(550, 'x') + "y\n", "y\n"}, 1, "n", 1, 1}),
    [](const testing::TestParamInfo<AskCase>& info) { return info.param.name; });

// Each option set must answer yes without printing, logging or consuming the queued "n\n".
TEST_F(UpdateTest, SilentAndAssumeYesAnswerYesWithoutAsking) {
  for (int32_t options : {kOptSilent, kOptSilent | kOptForce, kOptYes}) {
    for (int def_ans : {0, 1}) {
      g_iFlag = options;
      type({"n\n"});
      EXPECT_EQ(nfwu_yesno(kQuestion, def_ans, def_ans ? "n" : "y"), kAnswerYes) << options;
      // The queued line is cleared by hand so that the next combination starts with exactly one.
      EXPECT_EQ(take_output(), "");
      EXPECT_EQ(host_.fake.answers.size(), 1u) << "read an answer with options " << options;
      host_.fake.answers.clear();
    }
  }
  EXPECT_EQ(log_text(), "");
}

// The newer test and the answer codes for installed/offered combinations.
struct DecideCase {
  const char* name;
  const char* installed;
  std::vector<const char*> offered;  // catalogue order
  bool newer;
  std::vector<const char*> listed;  // the repository list, in order
};

void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

// Builds one adapter at 0000:05:00.0 with one catalogue entry per offered rom, all sharing the
// same name and image fields.
class Decide : public UpdateTest, public testing::WithParamInterface<DecideCase> {
 protected:
  void add() {
    std::vector<Entry> entries;
    for (const char* rom : GetParam().offered) entries.push_back({rom, "n", "i.bin", "p.bin"});
    add_adapter("0000:05:00.0", GetParam().installed, entries);
  }
  // A null label leaves out the prompt, for runs where nfwu_yesno answers without asking; the
  // no-newer message is expected even then.
  std::string expected_output(const char* label) {
    const DecideCase& c = GetParam();
    std::string out;
    if (c.newer)
      out +=
          "Repository has New firmware version for interface 0000:05:00.0................."
          "Please flash the newer version\n";
    out += "\nCurrent Firmware Version is " + version_text(parse_version(c.installed)) +
           " on 0000:05:00.0 \n";
    if (!c.offered.empty()) {
      out += "Repository has " + std::to_string(c.offered.size()) + " firmware available\n";
      for (size_t i = 0; i < c.listed.size(); ++i)
        out += "[" + std::to_string(i + 1) + "] Image Version  " + c.listed[i] + "\n";
      out += "\n";
    }
    if (!c.newer)
      out +=
          "Repository doesn't have newer firmware version, Installed firmware version is the "
          "latest one..........Please Quit the updation.\n";
    if (label) out += kQuestion + " y/n/q (" + label + "):";
    return out;
  }
  // The warning record is logged only when nothing newer is offered.
  std::string warning() {
    return GetParam().newer
               ? ""
               : record(kTagWarning,
                        "*** WARNING *** - Installed firmware is the latest firmware\n");
  }
};

// Enter takes yes when something is newer, and no otherwise. The log holds the prompt, a blank,
// the read "\n" and the record's own "\n".
TEST_P(Decide, EnterTakesTheDefault) {
  const DecideCase& c = GetParam();
  add();
  type({"\n"});
  int code = is_FW_needed(0);
  EXPECT_EQ(take_output(), expected_output(c.newer ? "y" : "n"));
  EXPECT_EQ(code, c.newer ? kAnswerYes : kAnswerNo);
  // Checks that the listing is in ascending numeric order, not catalogue order.
  EXPECT_EQ(sorted_version_list(g_ninfo[0]),
            std::vector<std::string>(c.listed.begin(), c.listed.end()));
  std::string prompt = kQuestion + " y/n/q (" + (c.newer ? "y" : "n") + "):";
  EXPECT_EQ(log_text(), warning() + record(kTagInfo, prompt + " \n\n"));
}

// Typed answers override the default whether or not anything is newer; restart clears state
// between the four runs.
TEST_P(Decide, TypedAnswersDecide) {
  for (auto [typed, code] : {std::pair{"y\n", 0}, {"n\n", 1}, {"q\n", 2}, {"C\n", 3}}) {
    restart();
    add();
    type({typed});
    EXPECT_EQ(is_FW_needed(0), code) << typed;
    take_output();
  }
}

// A plain silent run flashes only when something is newer and prints nothing. Otherwise the
// adapter is marked as skipped unasked, left without a plan, and only the warning is logged.
TEST_P(Decide, SilentSkipsWhatIsUpToDateAndTakesWhatIsNewer) {
  const DecideCase& c = GetParam();
  add();
  g_iFlag = kOptSilent;
  UpdateDecision decision = decide_update(g_ninfo[0]);
  EXPECT_EQ(decision.answer, c.newer ? kAnswerYes : kAnswerNo);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(decision.up_to_date_skipped, !c.newer);
  EXPECT_EQ(decision.plan.has_value(), c.newer);
  EXPECT_EQ(log_text(), warning());
}

// These option sets are not exactly silent, so even an up-to-date adapter is answered yes, and
// nothing is read. A plan exists only when the catalogue has an entry, so "NothingInCatalogue" has
// none.
TEST_P(Decide, SilentForcedAndAssumeYesFlash) {
  const DecideCase& c = GetParam();
  for (int32_t options : {kOptSilent | kOptForce, kOptYes, kOptYes | kOptP}) {
    restart();
    add();
    g_iFlag = options;
    UpdateDecision decision = decide_update(g_ninfo[0]);
    EXPECT_EQ(decision.answer, kAnswerYes) << options;
    std::string out = take_output();
    EXPECT_EQ(out, (options & kOptSilent) ? "" : expected_output(nullptr)) << options;
    EXPECT_FALSE(decision.up_to_date_skipped);
    EXPECT_EQ(decision.plan.has_value(), !c.listed.empty()) << "a plan wherever there is an entry";
    EXPECT_TRUE(host_.fake.answers.empty());
  }
}

// "MajorDecidesFirst" shows 2.0.0 beating 1.99.99. "NumericOrder" shows 1.10.0 above 1.9.5.
// "OlderOnly" expects the listing sorted ascending. "LoaderVersionText" expects the five-part text
// "10.10.0.0.1" to be listed as 10.10.1.
INSTANTIATE_TEST_SUITE_P(
    Versions, Decide,
    testing::Values(
        DecideCase{"SameVersion", "1.9.2", {"1.9.2"}, false, {"1.9.2"}},
        DecideCase{"NewerRelease", "1.9.2", {"1.9.3"}, true, {"1.9.3"}},
        DecideCase{"MajorDecidesFirst", "2.0.0", {"1.99.99"}, false, {"1.99.99"}},
        DecideCase{"NumericOrder", "1.9.5", {"1.9.0", "1.10.0"}, true, {"1.9.0", "1.10.0"}},
        DecideCase{
            "NumericOrderListedSorted", "1.9.5", {"1.10.0", "1.9.0"}, true, {"1.9.0", "1.10.0"}},
        DecideCase{"OlderOnly", "10.10.2", {"10.9.2", "9.99.99"}, false, {"9.99.99", "10.9.2"}},
        DecideCase{"NewerMinorOlderRelease", "1.9.9", {"1.10.0"}, true, {"1.10.0"}},
        DecideCase{"NothingInCatalogue", "1.9.2", {}, false, {}},
        DecideCase{"LoaderVersionText",
                   "10.9.0.0.208",
                   {"10.9.2", "10.10.0.0.1"},
                   true,
                   {"10.9.2", "10.10.1"}}),
    [](const testing::TestParamInfo<DecideCase>& info) { return info.param.name; });

// The first adapter has a newer version and is flashed. The second runs the offered version, and
// the third is offered only an older one, so both are skipped unasked.
TEST_F(UpdateTest, SilentRunCountsEveryUpToDateAdapter) {
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "n", "i", "p"}});
  add_adapter("0000:81:00.0", "1.9.3", {{"1.9.3", "n", "i", "p"}});
  add_adapter("0000:82:00.0", "1.9.3", {{"1.9.0", "n", "i", "p"}});
  g_iFlag = kOptSilent;
  std::vector<bool> skipped;
  for (const nic_info& nic : g_ninfo) {
    UpdateDecision decision = decide_update(nic);
    EXPECT_EQ(decision.answer, skipped.empty() ? kAnswerYes : kAnswerNo);
    skipped.push_back(decision.up_to_date_skipped);
  }
  EXPECT_EQ(skipped, (std::vector<bool>{false, true, true}));
}

}  // namespace
