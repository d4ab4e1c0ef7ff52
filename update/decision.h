// The update decision for one adapter: is anything newer on offer, and does the operator
// want it flashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/viviz_AZA.h"
#include "update/flash_plan.h"

/// Answer codes of a confirmation question.
constexpr int kAnswerYes = 0;           // flash this adapter
constexpr int kAnswerNo = 1;            // do not flash this adapter
constexpr int kAnswerQuit = 2;          // quit the whole update
constexpr int kAnswerFlashAndStop = 3;  // flash this adapter, ask about no further one

/// Only this many characters of a typed line count as the answer; the rest of the line is
/// read and thrown away, never taken as the next answer.
constexpr size_t kAnswerLimit = 499;

/// Writes the question "Would you like to flash the firmware?\n" into *vers_string.
void fw_version_message(std::string* vers_string);

/// The answer code of one line as read (newline kept when present), cut to kAnswerLimit
/// characters: the default for a line of length 1 (Enter alone, or one character at the end
/// of input), else y/yes/Y/Yes/YES 0, q/Q/Quit/QUIT/quit 2, c/C 3, anything else 1.
int answer_code(std::string_view line, int def_ans);

/// Asks one question: in a silent or assume-yes run answers 0 at once; otherwise prints
/// "%s y/n/q (%s):", reads one line and returns its answer code (2 at end of input).
int nfwu_yesno(const std::string& prompt, int def_ans, const char* yorn);

/// What the decision for one adapter came to.
struct UpdateDecision {
  int answer = kAnswerNo;
  /// A silent run found nothing newer: the adapter was not asked about and is left alone.
  bool up_to_date_skipped = false;
  /// What to write, when the answer is to flash and the catalogue offers something.
  std::optional<FlashPlan> plan;
  /// Why the adapter cannot be given what was asked for (a pinned version not on offer).
  std::optional<std::string> refusal;
  /// The plan of a pinned version, also when the adapter runs it already.
  std::optional<FlashPlan> pinned;

  bool flash() const { return answer == kAnswerYes || answer == kAnswerFlashAndStop; }
};

/// Decides for one adapter: prints whether a newer version exists, the installed version
/// and the versions on offer, and asks (or answers for a silent or assume-yes run).
UpdateDecision decide_update(const nic_info& nic);

/// Decides for one adapter when the run pins the version: the first catalogue entry whose
/// "rom" is pinned, else the first whose version is pinned's as -c shows versions
/// (major.minor.release), is written, up or down, unless the adapter runs it already and
/// force is not set; no such entry is a refusal.
UpdateDecision decide_pinned(const nic_info& nic, std::string_view pinned, bool force);

/// The answer code of decide_update for adapter uNicIdx of g_ninfo.
int is_FW_needed(uint32_t uNicIdx);
