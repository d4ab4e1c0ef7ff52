// The long-option grammar: getopt_long over the whole command line, then the rules of which
// options go together.
#include "front/long_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/exit_status.h"
#include "common/format.h"
#include "common/pci_address.h"
#include "zomek_version.h"

namespace {

enum : int {
  // Long-option codes start at 256, above any byte value, so they cannot collide with the
  // characters getopt_long returns for short options, ':' or '?'. form_error relies on this: it
  // treats any code below kVersion as no long option.
  kVersion = 256,
  kHelp,
  kBatch,
  kForce,
  kCheck,
  kCurrent,
  kApply,
  kJson,
  kLog,
  kSyslog,
  kDevice,
  kHistory,
  kMetrics,
};

// The list ends with the all-null entry getopt_long needs. The index getopt_long reports points
// into this array, and form_error uses it to find the full name. Because --version is
// optional_argument, getopt_long attaches a value only when it is written as --version=V.
const option kLongOptions[] = {
    // --version alone prints the version; --version V (the next word) pins the target.
    {"version", optional_argument, nullptr, kVersion}, {"help", no_argument, nullptr, kHelp},
    {"batch", no_argument, nullptr, kBatch},           {"force", no_argument, nullptr, kForce},
    {"check", no_argument, nullptr, kCheck},           {"current", no_argument, nullptr, kCurrent},
    {"apply", required_argument, nullptr, kApply},     {"json", no_argument, nullptr, kJson},
    {"log", required_argument, nullptr, kLog},         {"syslog", no_argument, nullptr, kSyslog},
    {"device", required_argument, nullptr, kDevice},   {"history", no_argument, nullptr, kHistory},
    {"metrics", required_argument, nullptr, kMetrics}, {nullptr, 0, nullptr, 0},
};

// The letters of the legacy short grammar. The optstring lists no letters, so each of these comes
// back from getopt_long as '?' with optopt set. refusal uses this list to say the short grammar
// was mixed in; "-sF" is refused naming -s.
constexpr char kLegacyLetters[] = "hcsFfipydu";

// Only "--" followed by at least one character counts. The bare "--" end-of-options marker and "-"
// therefore keep the legacy grammar.
bool is_long_option(const char* arg) { return strncmp(arg, "--", 2) == 0 && arg[2] != '\0'; }

// A version as the catalogue writes them: two to six dot-separated decimal numbers.
bool is_version_text(std::string_view text) {
  size_t fields = 0;
  // Each pass takes the field up to the next dot or the end of the text. The loop runs while start
  // <= size, so a trailing dot leaves one more, empty field and fails: "1." gives "1" and then "".
  // Empty text fails on its single empty field.
  for (size_t start = 0; start <= text.size(); ++fields) {
    size_t end = std::min(text.find('.', start), text.size());
    std::string_view field = text.substr(start, end - start);
    // Fields must be decimal digits, at most nine of them; "10.x.1" fails here.
    if (field.empty() || field.size() > 9 ||
        field.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    start = end + 1;
  }
  // fields counts the fields read. "10.9.2" gives 3 and passes, while "10" gives 1 and
  // "1.2.3.4.5.6.7" gives 7, and both are refused.
  return fields >= 2 && fields <= 6;
}

// The word after --version, when it is a value rather than the next option; getopt_long
// hands an optional value over only as --version=V.
const char* version_value(int argc, char** argv) {
  if (optarg) return optarg;
  // Without a joined value, the next word is taken when it does not start with '-', and optind is
  // advanced so getopt_long skips it. An empty word counts as a value, so an empty argument is
  // refused by is_version_text. In "--version --batch", --version has no value and becomes a
  // print-version request.
  if (optind < argc && argv[optind][0] != '-') return argv[optind++];
  return nullptr;
}

// --version V and --device BUS; false with *err for a value that is not one.
bool take_pin_or_device(int c, const char* value, RunConfig* config, std::string* err) {
  // Any code other than kVersion is handled as --device.
  if (c == kVersion) {
    if (!is_version_text(value)) {
      *err = std::string("--version needs a version such as 10.9.2, not ") + value;
      return false;
    }
    config->pinned_version = value;
    return true;
  }
  std::optional<PciAddress> address = parse_pci_address(value);
  if (!address) {
    *err = std::string("--device needs a bus ID such as 0000:05:00.0, not ") + value;
    return false;
  }
  // The address is stored in the text form PciAddress returns, so 0000:AF:00.1 comes back as
  // 0000:af:00.1. Repeated --device options append in order, and duplicates are kept.
  config->devices.push_back(address->text());
  return true;
}

// What one parsed option does to the command line; false for a refusal, with *why when
// refusal() would not say it.
bool apply_option(int c, const char* value, LongCommandLine* line, int* modes, int* others,
                  std::string* why) {
  RunConfig& config = line->config;
  // modes counts every mode option, repeats included. "--current --current" reaches 2 and
  // combination_error refuses it.
  auto select = [&](Mode mode) {
    config.mode = mode;
    ++*modes;
  };
  switch (c) {
    case kVersion:
      if (value) {
        if (!take_pin_or_device(c, value, &config, why)) return false;
        break;
      }
      // --version with no value is a print-version request, not a run option, so it returns before
      // others is counted.
      line->action = LongAction::kVersion;
      return true;
    case kDevice:
      if (!take_pin_or_device(c, value, &config, why)) return false;
      break;
    case kHelp:
      line->action = LongAction::kHelp;
      return true;
    case kBatch:
      select(Mode::kBatch);
      return true;
    case kCheck:
      select(Mode::kCheck);
      return true;
    case kCurrent:
      select(Mode::kCurrent);
      return true;
    case kApply:
      select(Mode::kApply);
      // An empty file name is accepted here; combination_error refuses it later with its own
      // message.
      config.apply_file = optarg;
      return true;
    case kHistory:
      select(Mode::kHistory);
      return true;
    case kMetrics:
      // An empty --metrics= or --log= value returns false without a reason, so refusal supplies
      // "needs a file name".
      if (!*optarg) return false;
      config.metrics_file = optarg;
      break;
    case kForce:
      config.force = true;
      break;
    case kJson:
      config.json = true;
      break;
    case kLog:
      if (!*optarg) return false;
      config.log_file = optarg;
      break;
    case kSyslog:
      config.syslog = true;
      break;
    // getopt_long's own '?' and ':' arrive here, and refusal explains them.
    default:
      return false;
  }
  // others counts every non-mode option, --version V and --json included. combination_error uses
  // it to keep --history, --version and --help almost alone.
  ++*others;
  return true;
}

std::string refusal(int c, int argc, char** argv) {
  // optind - 1 is normally the word getopt_long just consumed; the guard keeps the index inside
  // argv.
  const char* arg = optind - 1 < argc ? argv[optind - 1] : "";
  if (c == kLog) return "--log needs a file name";
  if (c == kMetrics) return "--metrics needs a file name";
  // getopt_long returns ':' for a missing required value because the optstring starts with ':'
  // after '+'.
  if (c == ':') return std::string("option ") + arg + " needs a value";
  // optopt is tested for nonzero first, since strchr would otherwise match the list's terminating
  // null. An unknown long option leaves optopt zero and falls to the last line, as does a prefix
  // such as "--h" that fits both --help and --history.
  if (optopt && strchr(kLegacyLetters, optopt))
    return std::string("option -") + static_cast<char>(optopt) +
           " of the short grammar cannot be mixed with long options";
  if (optopt) return std::string("unknown option -") + static_cast<char>(optopt);
  return std::string("unknown or ambiguous option ") + arg;
}

// Names are written in full, and no option is taken for another's value: automation must say
// what it means. token is the command-line word the option was parsed from.
std::string form_error(int c, int index, const char* token) {
  // A code below kVersion, or a negative index, means no long option matched. parse_long_options
  // resets index to -1 before each call, so a stale index from an earlier option is never read.
  if (c < kVersion || index < 0) return "";
  const char* name = kLongOptions[index].name;
  // getopt_long accepts any unambiguous prefix, so the written name is compared with the full one.
  // "--lo=z.log" gives written "--lo", which differs from "--log", so it is refused.
  std::string written(token, strcspn(token, "="));
  if (written != std::string("--") + name)
    return "option " + written + " must be written in full (--" + name + ")";
  // A value starting with "--" means getopt_long took the next option as the value, as in "--log
  // --json". A single dash, as in "-z.log", is still a file name. For --version, optarg here is
  // set only by the joined form.
  if (optarg && strncmp(optarg, "--", 2) == 0)
    return std::string("--") + name + " needs a value, not " + optarg;
  return "";
}

// The rules between the options parsed; empty when the combination is right.
std::string combination_error(const LongCommandLine& line, int modes, int others) {
  const RunConfig& config = line.config;
  // Checks run in this order, and the first that fails is the reason reported.
  if (line.action != LongAction::kRun)
    return modes || others ? "--version and --help take no other option" : "";
  if (modes != 1) return "choose exactly one of --batch, --check, --current, --apply and --history";
  // --history allows exactly one other option, and only when that option is --json. "--history
  // --json" has others 1 with json set and passes; "--history --log z.log" has others 1 without
  // json and is refused.
  if (config.mode == Mode::kHistory && others != (config.json ? 1 : 0))
    return "--history goes only with --json";
  if (!config.metrics_file.empty() && config.metrics_file.size() > 4095)
    return "the --metrics file name is too long";
  if (config.force && config.mode != Mode::kBatch && config.mode != Mode::kCheck)
    return "--force goes only with --batch or --check";
  // --device with --history is already refused above, because --device counts in others.
  if (!config.devices.empty() && config.mode == Mode::kCurrent)
    return "--device goes only with --batch, --check or --apply";
  if (!config.pinned_version.empty() && config.mode != Mode::kBatch && config.mode != Mode::kCheck)
    return "--version VERSION goes only with --batch or --check";
  if (config.mode == Mode::kApply && config.apply_file.empty()) return "--apply needs a file name";
  if (config.mode == Mode::kApply && config.apply_file.size() > 4095)
    return "the --apply file name is too long";
  return "";
}

}  // namespace

// Every word is scanned, not only the leading ones, so "eth0 -bootenable --rom" switches to the
// long grammar.
bool has_long_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (is_long_option(argv[i])) return true;
  return false;
}

bool parse_long_options(int argc, char** argv, LongCommandLine* line, std::string* err) {
  *line = {};
  line->config.long_options = true;
  // --json is found by exact match before parsing, so config.json is true even when the line is
  // refused. It is also true when --json is taken as another option's value, as in "--batch --log
  // --json".
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--json") == 0) line->config.json = true;
  // optind = 0 makes glibc's getopt reinitialise fully, so repeated calls in one process start
  // clean. opterr = 0 stops getopt_long from printing its own messages.
  optind = 0;
  opterr = 0;
  int modes = 0, others = 0, c, index = -1;
  std::string first_error;
  // The '+' stops parsing at the first non-option word, which the check after the loop reports;
  // "/s" is refused that way. at is the index of the word the current option starts in, and
  // form_error reads it.
  for (int at = 1; (c = getopt_long(argc, argv, "+:", kLongOptions, &index)) != -1;
       at = optind, index = -1) {
    std::string why = form_error(c, index, argv[at]);
    const char* value = c == kVersion ? version_value(argc, argv) : optarg;
    // A form error skips apply_option. When apply_option refuses without a reason of its own,
    // refusal() supplies one. Parsing continues, but only the first reason is kept.
    if (why.empty() && !apply_option(c, value, line, &modes, &others, &why) && why.empty())
      why = refusal(c, argc, argv);
    if (first_error.empty()) first_error = why;
  }
  if (first_error.empty() && optind < argc)
    first_error = std::string("unexpected argument ") + argv[optind];
  // The combination rules are checked only after every option was taken on its own.
  if (first_error.empty()) first_error = combination_error(*line, modes, others);
  *err = first_error;
  return first_error.empty();
}

std::string version_line() { return std::string("zomek ") + kZomekVersion + "\n"; }

namespace {

// `x` marks a literal word in the status tables; plain text drops the marks.
std::string plain(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '`') out += c;
  return out;
}

// One status per row, its meaning wrapped so that a row fits 80 columns after the tab.
std::string status_rows(std::span<const StatusMeaning> rows) {
  // digits is the width of the widest status, so every meaning starts in the same column. With
  // statuses up to 100, each number is padded to 5 characters, giving rows such as "\t 100  ...".
  size_t digits = 1;
  for (const StatusMeaning& row : rows)
    digits = std::max(digits, std::to_string(row.status).size());
  std::string out;
  for (const StatusMeaning& row : rows) {
    std::string number = std::to_string(row.status);
    number.resize(digits + 2, ' ');
    for (const std::string& line : wrapped(plain(row.meaning), 64)) {
      // Only the first wrapped line carries the number; later lines carry blanks of the same
      // width. Lines wrapped at 64 after the tab, a space and five characters end by column 8 + 1
      // + 5 + 64 = 78.
      out.append("\t ").append(number).append(line).append("\n");
      number.assign(digits + 2, ' ');
    }
  }
  return out;
}

}  // namespace

std::string long_help_text() {
  std::string text =
      "USAGE: zomek [ -s ] [ -s [ -f ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"
      "       zomek --batch [--force] | --check [--force] | --current | --apply FILE\n"
      "             [--device BUS]... [--version V] [--json] [--log FILE] [--syslog]\n"
      "             [--metrics FILE]\n"
      "       zomek --history [--json]\n"
      "       zomek --version | --help\n"
      "\n"
      "Legacy options:\n"
      "\t With no option, interactively upgrade firmware. \n"
      "\t -s  Silently upgrade firmware.\n"
      "\t -s -F  Silently flash every adapter, newer image or not.\n"
      "\t -y  Assume default response for all prompts.\n"
      "\t -d [FILE]  Generates NIC Discovery xml file for currently installed version.\n"
      "\t -u FILE  Apply an answered discovery report.\n"
      "\t -c  Display currently installed firmware information.\n"
      "\t -h  Display this help menu.\n"
      "\n"
      "Long options (exactly one of the first five; no legacy option):\n"
      "\t --batch         flash every adapter the catalogue offers a newer version for\n"
      "\t --check         decide as --batch but write nothing (no lock, no event log)\n"
      "\t --current       the current firmware report (no event log)\n"
      "\t --apply FILE    flash the devices an answered discovery report selects\n"
      "\t --history       list the flash history (read-only: no bundle, no lock)\n"
      "\t --force         with --batch or --check: every adapter, newer or not\n"
      "\t --device BUS    only the adapter at bus ID BUS (repeatable); not --current\n"
      "\t --version V     with --batch or --check: version V, up or down, not the newest\n"
      "\t --json          standard output holds one JSON document; text goes to stderr\n"
      "\t --log FILE      the event log goes to FILE instead of viviz_AZA.log\n"
      "\t --syslog        every event-log record also goes to syslog (daemon facility)\n"
      "\t --metrics FILE  also write the run's metrics to FILE, for the node exporter\n"
      "\t --version       print the version\n"
      "\t --help          print this text\n"
      "\n"
      "Exit statuses of the legacy options\n";
  // Each legacy table gets its title, with marks dropped, followed by its rows; the long-option
  // statuses follow as one more table.
  for (const StatusTable& table : kLegacyStatusTables)
    text += "  " + plain(table.title) + ":\n" + status_rows(table.rows);
  return text + "\nExit statuses of the long options:\n" + status_rows(kLongStatuses);
}
