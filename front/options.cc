// Command-line pre-check, option parsing and the usage text.
#include "front/options.h"

#include <getopt.h>

#include <cstring>
#include <string>

#include "common/console.h"
#include "common/format.h"
#include "common/output.h"
#include "inventory/viviz_AZA.h"

namespace {

// Paths are held in 4096-byte buffers on the systems zomek runs on; a longer report path is
// refused rather than cut.
constexpr size_t kMaxReportPath = 4095;

void rewrite_slash(char* arg, const char* from, const char* to) {
  if (strcmp(arg, from) == 0) memcpy(arg, to, 2);
}

bool lacks_option(const char* arg) { return !strchr(arg, '-') || strcmp(arg, "-") == 0; }

bool is_boot_setting(char** argv) {
  const char* value = argv[3];
  return strstr(argv[1], "eth") && strcmp(argv[2], "-bootenable") == 0 &&
         (strcmp(value, "rom") == 0 || strcmp(value, "iscsi") == 0 ||
          strcmp(value, "disabled") == 0);
}

// The report path that -d or -u takes: the rest of its word ("-uFILE", "-suFILE") or else the
// next argument ("-d FILE", "-su FILE"); null when the command line has none.
const char* report_path_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    for (const char* letter = argv[i] + 1; *letter; ++letter) {
      if (*letter != 'd' && *letter != 'u') continue;
      if (letter[1]) return letter + 1;
      return i + 1 < argc ? argv[i + 1] : nullptr;
    }
  }
  return nullptr;
}

bool report_path_too_long(int argc, char** argv) {
  const char* path = report_path_argument(argc, argv);
  return path && strlen(path) > kMaxReportPath;
}

// The texts getopt itself writes to standard error.
void report_getopt_error(const char* program, int option) {
  const char* text =
      option == 'u' ? "%s: option requires an argument -- '%c'\n" : "%s: invalid option -- '%c'\n";
  output().err(strformat(text, program, option));
}

}  // namespace

int verify_cmd_line_options(int argc, char** pargv) {
  if (argc < 1 || argc > 4) return kCmdLineRefused;
  if (argc == 4) return is_boot_setting(pargv) ? kCmdLineNoOp : kCmdLineRefused;
  if (argc == 1) return kCmdLineGo;

  char* first = pargv[1];
  rewrite_slash(first, "/d", "-d");
  rewrite_slash(first, "/u", "-u");
  rewrite_slash(first, "/s", "-s");
  // Of two arguments only the second is rewritten from /F.
  rewrite_slash(argc == 2 ? first : pargv[2], "/F", "-F");
  if (lacks_option(first) || report_path_too_long(argc, pargv)) return kCmdLineRefused;
  g_XMLDiscoveryReport = argc == 2 ? g_XMLDiscoveryReportDefault : pargv[2];
  return kCmdLineGo;
}

void usage() {
  print_message("USAGE: zomek [ -s ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n");
  print_message("\t With no option, interactively upgrade firmware. \n");
  print_message("\t -s  Silently upgrade firmware.\n");
  print_message("\t -y  Assume default response for all prompts.\n");
  print_message("\t -d  Generates NIC Discovery xml file for currently installed version.\n");
  print_message("\t -c  Display currently installed firmware information.\n");
  print_message("\t -h  Display this help menu.\n");
}

bool parse_options(int argc, char** argv) {
  optind = 0;  // full reset, so the parser can run again in one process
  opterr = 0;  // getopt's own complaints, written here through the console sink
  int c;
  while ((c = getopt(argc, argv, "hcsFfipydu:")) != -1) {
    if (c == '?') report_getopt_error(argv[0], optopt);
    switch (c) {
      case 'c':
        g_iFlag |= kOptCurrent;
        break;
      case 's':
        g_iFlag |= kOptSilent;
        break;
      case 'F':
      case 'f':
        g_iFlag |= kOptForce;
        break;
      case 'p':
        g_iFlag |= kOptP;
        break;
      case 'y':
        g_iFlag |= kOptYes;
        break;
      case 'd':
        g_iFlag |= kOptDiscover;
        break;
      case 'u':
        g_iFlag |= kOptApply;
        g_XMLDiscoveryReport = optarg;
        break;
      case 'h':
      case 'i':
        usage();
        return false;
      default:
        print_message(strformat("Unknown command line option: %c\n", c));
        usage();
        return false;
    }
  }
  return true;
}
