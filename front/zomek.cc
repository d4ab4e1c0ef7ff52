// The program's run: pre-check, options, banner, exclusion checks and dispatch to one mode.
#include "front/zomek.h"

#include <cstring>

#include "common/output.h"
#include "front/console.h"
#include "front/modes.h"
#include "front/options.h"
#include "inventory/viviz_AZA.h"

namespace {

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

// Options that may not be given together: if the first option is set, none of the mask.
struct Exclusion {
  int32_t option;
  int32_t forbidden;
};
constexpr Exclusion kExclusions[] = {
    {kOptSilent, 0x39},
    {kOptForce, 0x79},
    {kOptYes, 0x6d},
    {kOptP, 0x67},
};

int refuse() {
  usage();
  return 1;
}

int run_mode(int (*mode)()) { return mode ? mode() : refuse(); }

}  // namespace

int run_zomek(int argc, char** argv) {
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

  if (g_iFlag & kOptCurrent) return (g_iFlag & 0x7e) ? refuse() : run_mode(kModeCurrent);
  if (g_iFlag & kOptDiscover) return (g_iFlag & 0x5f) ? refuse() : run_mode(kModeDiscover);
  if (g_iFlag & kOptApply) return (g_iFlag & 0x3d) ? refuse() : run_mode(kModeApply);
  return run_mode(kModeUpdate);
}
