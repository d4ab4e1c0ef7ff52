// The update decision for one adapter and the y/n/q question.
#include "update/decision.h"

#include <algorithm>

#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// One accepted spelling of an answer and the code it maps to.
struct AnswerWord {
  const char* text;
  int code;
};

// Compared exactly, in this order; no trimming, no case folding.
constexpr AnswerWord kAnswerWords[] = {
    {"y", kAnswerYes},     {"yes", kAnswerYes},        {"Y", kAnswerYes},
    {"Yes", kAnswerYes},   {"YES", kAnswerYes},        {"q", kAnswerQuit},
    {"Q", kAnswerQuit},    {"Quit", kAnswerQuit},      {"QUIT", kAnswerQuit},
    {"quit", kAnswerQuit}, {"c", kAnswerFlashAndStop}, {"C", kAnswerFlashAndStop},
};

// Whether a catalogue entry is newer than the installed version, tested in catalogue order.
bool offers_newer(const nic_info& nic) {
  // Any entry strictly above the installed version counts, wherever it stands in the catalogue; an
  // empty catalogue is never newer.
  for (const OfferedFirmware& entry : nic.offered)
    if (entry.version > installed_version(nic)) return true;
  return false;
}

// Asks about an adapter without anything newer; a silent run alone skips it unasked.
UpdateDecision decide_without_newer(const std::string& question) {
  log_fwupg_event(pfwupg_fout, kTagWarning,
                  "*** WARNING *** - Installed firmware is the latest firmware\n");
  print_message(
      "Repository doesn't have newer firmware version, Installed firmware version is the latest "
      "one..........Please Quit the updation.\n");
  UpdateDecision decision;
  // Only a run whose option bits are exactly the silent bit skips. Silent combined with other bits
  // goes to nfwu_yesno, which answers yes at once, so the adapter is flashed.
  if ((g_iFlag & kOptionBits) == kOptSilent)
    decision.up_to_date_skipped = true;
  else
    decision.answer = nfwu_yesno(question, kAnswerNo, "n");
  return decision;
}

}  // namespace

void fw_version_message(std::string* vers_string) {
  *vers_string = "Would you like to flash the firmware?\n";
}

// Example: "yes\n" is not length 1, loses its newline and maps to 0. "\n" and a bare "y" both
// return def_ans. "" matches no word and gives kAnswerNo. A line of 499 blanks followed by "y\n"
// is cut to the blanks and gives kAnswerNo.
int answer_code(std::string_view line, int def_ans) {
  line = line.substr(0, kAnswerLimit);
  if (line.size() == 1) return def_ans;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  for (const AnswerWord& word : kAnswerWords)
    if (line == word.text) return word.code;
  return kAnswerNo;
}

int nfwu_yesno(const std::string& prompt, int def_ans, const char* yorn) {
  // Neither case prints, reads or logs anything, so typed input stays unread.
  if (g_iFlag & kOptSilent) return kAnswerYes;
  if (g_iFlag & kOptYes) return kAnswerYes;

  std::string prompt_line = prompt + " y/n/q (" + yorn + "):";
  print_message(prompt_line);
  std::string line;
  // A failed read, such as end of input, quits the whole update rather than taking the default.
  if (!host().read_line(&line)) {
    print_message("Unknown input problem!\nQuit...\n");
    return kAnswerQuit;
  }
  // One line is one answer: what lies beyond the limit was read with it and is dropped.
  line.resize(std::min(line.size(), kAnswerLimit));
  // The log keeps the prompt and the answer as cut, before the newline is stripped.
  log_fwupg_record(pfwupg_fout, kTagInfo, prompt_line + " ", line + "\n");
  return answer_code(line, def_ans);
}

// incomplete counts only when the catalogue offers something to flash again. Either newer or
// incomplete makes yes the default; otherwise the default is no.
UpdateDecision decide_update(const nic_info& nic) {
  std::string question;
  fw_version_message(&question);

  bool newer = offers_newer(nic);
  bool incomplete = (nic.flags & kNicIncomplete) && !nic.offered.empty();
  // The unfinished-flash notice is printed only when no newer-version notice follows.
  if (incomplete && !newer)
    print_message(
        strformat("The last flash of interface %s did not complete.................Please "
                  "flash it again\n",
                  nic.pbus_info.c_str()));
  if (newer)
    print_message(
        strformat("Repository has New firmware version for interface "
                  "%s.................Please flash the newer version\n",
                  nic.pbus_info.c_str()));

  print_message(strformat("\nCurrent Firmware Version is %s on %s \n",
                          version_text(installed_version(nic)).c_str(), nic.pbus_info.c_str()));

  if (!nic.offered.empty()) {
    std::vector<std::string> rows = sorted_version_list(nic);
    std::string list = strformat("Repository has %d firmware available\n", nic.fw_count());
    for (size_t i = 0; i < rows.size(); ++i)
      list += strformat("[%zu] Image Version  %s\n", i + 1, rows[i].c_str());
    print_message(list + "\n");
  }

  UpdateDecision decision;
  if (newer || incomplete)
    decision.answer = nfwu_yesno(question, kAnswerYes, "y");
  else
    decision = decide_without_newer(question);
  // Declining, or an empty catalogue, leaves plan unset.
  if (decision.flash() && !nic.offered.empty()) decision.plan = plan_flash(nic);
  return decision;
}

// A pinned version is never asked about: it is flashed (upgrade or downgrade), skipped as already
// running, or refused.
UpdateDecision decide_pinned(const nic_info& nic, std::string_view pinned, bool force) {
  std::string running = version_text(installed_version(nic));
  print_message(strformat("\nCurrent Firmware Version is %s on %s \n", running.c_str(),
                          nic.pbus_info.c_str()));
  UpdateDecision decision;
  // The catalogue's own text first, then the version as -c shows it (major.minor.release).
  auto entry = std::find_if(nic.offered.begin(), nic.offered.end(),
                            [&](const OfferedFirmware& e) { return e.rom == pinned; });
  // Example: a pinned "1.9.3" that matches no rom text is looked up again as the version 1.9.3.
  if (entry == nic.offered.end())
    entry = std::find_if(
        nic.offered.begin(), nic.offered.end(),
        [wanted = parse_version(pinned)](const OfferedFirmware& e) { return e.version == wanted; });
  if (entry == nic.offered.end()) {
    decision.refusal = strformat("the catalogue offers no version %s for card type %s",
                                 std::string(pinned).c_str(), nic.dev_type.c_str());
    print_message("Version " + std::string(pinned) + " is not on offer for interface " +
                  nic.pbus_info + "\n");
    return decision;
  }
  // The iterator difference gives the entry's index in nic.offered.
  decision.pinned = plan_flash_entry(nic, entry - nic.offered.begin());
  // An adapter flagged incomplete is rewritten even when it already runs the pinned version.
  if (installed_version(nic) == entry->version && !force && !(nic.flags & kNicIncomplete)) {
    decision.up_to_date_skipped = true;
    print_message("Interface " + nic.pbus_info + " runs version " + std::string(pinned) +
                  " already\n");
    return decision;
  }
  decision.answer = kAnswerYes;
  decision.plan = decision.pinned;
  return decision;
}

int is_FW_needed(uint32_t uNicIdx) { return decide_update(g_ninfo[uNicIdx]).answer; }
