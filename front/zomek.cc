// The program's run: pre-check, options, banner, exclusion checks and dispatch to one mode.
#include "front/zomek.h"

#include <cstring>

#include "common/output.h"
#include "front/console.h"
#include "front/long_options.h"
#include "front/long_run.h"
#include "front/modes.h"
#include "front/options.h"
#include "inventory/viviz_AZA.h"

void print_banner() {
  char rule[100];
  memset(rule, '#', sizeof rule);
  rule[0] = '\n';
  rule[99] = '\n';
  output().out({rule, sizeof rule});
  output().out(
      "Qorvex Ravev OPA Online Firmware Upgrade Utility for Linux\n"
      "Copyright (C) Qorvex Corporation. All rights reserved.\n");
  memset(rule, '#', sizeof rule);
  rule[98] = '\n';
  rule[99] = '\n';
  output().out({rule, sizeof rule});
}

namespace {

constexpr int32_t kAllOptions =
    kOptCurrent | kOptSilent | kOptForce | kOptP | kOptYes | kOptDiscover | kOptApply;

// Options that may not be given together: if the first option is set, none of the mask.
struct Exclusion {
  int32_t option;
  int32_t forbidden;
};
constexpr Exclusion kExclusions[] = {
    {kOptSilent, kOptCurrent | kOptP | kOptYes | kOptDiscover},
    {kOptForce, kOptCurrent | kOptP | kOptYes | kOptDiscover | kOptApply},
    {kOptYes, kOptCurrent | kOptForce | kOptP | kOptDiscover | kOptApply},
    {kOptP, kOptCurrent | kOptSilent | kOptForce | kOptDiscover | kOptApply},
};
static_assert(kExclusions[0].forbidden == 0x39 && kExclusions[1].forbidden == 0x79 &&
              kExclusions[2].forbidden == 0x6d && kExclusions[3].forbidden == 0x67);

// What each mode may not be combined with. -s may join -u (the word -su FILE).
constexpr int32_t kCurrentForbids = kAllOptions & ~kOptCurrent;
constexpr int32_t kDiscoverForbids = kAllOptions & ~kOptDiscover;
constexpr int32_t kApplyForbids = kAllOptions & ~(kOptApply | kOptSilent);
static_assert(kCurrentForbids == 0x7e && kDiscoverForbids == 0x5f && kApplyForbids == 0x3d);

int refuse() {
  usage();
  return 1;
}

int run_mode(int (*mode)()) { return mode ? mode() : refuse(); }

}  // namespace

int run_zomek(int argc, char** argv) {
  if (has_long_option(argc, argv)) return run_long_options(argc, argv);
  switch (verify_cmd_line_options(argc, argv)) {
    case kCmdLineRefused:
      return refuse();
    case kCmdLineNoOp:
      return 0;
  }
  if (!parse_options(argc, argv)) return 1;
  print_banner();

  for (const Exclusion& rule : kExclusions)
    if ((g_iFlag & rule.option) && (g_iFlag & rule.forbidden)) return refuse();

  if (g_iFlag & kOptCurrent) return (g_iFlag & kCurrentForbids) ? refuse() : run_mode(kModeCurrent);
  if (g_iFlag & kOptDiscover)
    return (g_iFlag & kDiscoverForbids) ? refuse() : run_mode(kModeDiscover);
  if (g_iFlag & kOptApply) return (g_iFlag & kApplyForbids) ? refuse() : run_mode(kModeApply);
  return run_mode(kModeUpdate);
}
