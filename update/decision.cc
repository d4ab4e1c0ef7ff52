// The update decision for one adapter and the y/n/q question.
#include "update/decision.h"

#include "common/format.h"
#include "common/host.h"
#include "front/console.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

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

// The index of the first catalogue entry newer than the installed version, or -1.
int first_newer_entry(const nic_info& nic) {
  for (int k = 0; k < nic.fw_count; ++k)
    if (catalogue_version(nic, k) > installed_version(nic)) return k;
  return -1;
}

}  // namespace

void fw_version_message(std::string* vers_string) {
  *vers_string = "Would you like to flash the firmware?\n";
}

int answer_code(std::string_view line, int def_ans) {
  line = line.substr(0, kAnswerLimit);
  if (line.size() == 1) return def_ans;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  for (const AnswerWord& word : kAnswerWords)
    if (line == word.text) return word.code;
  return kAnswerNo;
}

int nfwu_yesno(const std::string& prompt, int def_ans, const char* yorn) {
  if (g_iFlag & kOptSilent) return kAnswerYes;
  if (g_iFlag & kOptYes) return kAnswerYes;

  std::string prompt_line = prompt + " y/n/q (" + yorn + "):";
  print_message(prompt_line);
  std::string line;
  if (!host().read_line(&line)) {
    print_message("Unknown input problem!\nQuit...\n");
    return kAnswerQuit;
  }
  // One line is one answer: what lies beyond the limit was read with it and is dropped.
  line.resize(std::min(line.size(), kAnswerLimit));
  log_fwupg_event(pfwupg_fout, kTagInfo, prompt_line + " " + line + "\n");
  return answer_code(line, def_ans);
}

int is_FW_needed(uint32_t uNicIdx) {
  const nic_info& nic = g_ninfo[uNicIdx];
  std::string question;
  fw_version_message(&question);

  ver_buf = sorted_version_list(nic);

  bool newer = first_newer_entry(nic) >= 0;
  if (newer)
    print_message(
        strformat("Repository has New firmware version for interface "
                  "%s.................Please flash the newer version\n",
                  nic.pbus_info.c_str()));

  print_message(strformat("\nCurrent Firmware Version is %s on %s \n",
                          version_text(installed_version(nic)).c_str(), nic.pbus_info.c_str()));

  if (nic.fw_count > 0) {
    std::string list = strformat("Repository has %d firmware available\n", nic.fw_count);
    for (size_t i = 0; i < ver_buf.size(); ++i)
      list += strformat("[%zu] Image Version  %s\n", i + 1, ver_buf[i].c_str());
    print_message(list + "\n");
  }

  if (newer) return nfwu_yesno(question, kAnswerYes, "y");

  log_fwupg_event(pfwupg_fout, kTagWarning,
                  "*** WARNING *** - Installed firmware is the latest firmware\n");
  print_message(
      "Repository doesn't have newer firmware version, Installed firmware version is the latest "
      "one..........Please Quit the updation.\n");
  if ((g_iFlag & kOptionBits) == kOptSilent) {
    fw_invalid = 1;
    ++fw_invalid_count;
    return kAnswerNo;
  }
  return nfwu_yesno(question, kAnswerNo, "n");
}
