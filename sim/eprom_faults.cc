// Parser of the fault file: one fault per line, "STEP BUS ACTION ARG", '#' starts a comment.
#include "eprom_faults.h"

#include <charconv>
#include <csignal>
#include <sstream>
#include <vector>

namespace eprom_sim {
namespace {

std::vector<std::string> words(const std::string& line) {
  // Everything from the first '#' is dropped and whitespace splits the rest: "-o 0000:01:00.0 exit
  // 3 # x" gives four words.
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<int> int_in(const std::string& s, int lo, int hi) {
  int v = 0;
  // from_chars must consume the whole word and land in [lo, hi]; a '+' sign, spaces or a suffix
  // make it fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<VersionOutput> output_mode(const std::string& s) {
  if (s == "normal") return VersionOutput::kNormal;
  if (s == "no-loader") return VersionOutput::kNoLoaderLine;
  if (s == "garbage") return VersionOutput::kGarbage;
  if (s == "empty-version") return VersionOutput::kEmptyVersion;
  return std::nullopt;
}

// A signal whose default action stops or ignores the process would hang the caller instead.
bool ends_process(int sig) {
  for (int harmless : {SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
    if (sig == harmless) return false;
  return true;
}

// Marks the actions whose fields have defaults; exit and signal need no mark, as an empty optional
// already shows that no line set them.
struct Seen {
  bool output = false, sleep = false, store = false;
};

// Applies one parsed line to *f unless an earlier line already set that action.
bool apply(const std::string& action, const std::string& arg, Faults* f, Seen* seen) {
  // Each branch returns whether the argument is valid, whether or not the value is kept; an exit
  // of 0 counts as set, so exit 0 before exit 5 leaves the status 0 and the run goes on normally.
  if (action == "exit") {
    auto v = int_in(arg, 0, 255);
    if (v && !f->exit_status) f->exit_status = v;
    return v.has_value();
  }
  if (action == "signal") {
    auto v = int_in(arg, 1, 64);
    // A valid number whose signal would not end the process makes the line bad.
    if (v && !ends_process(*v)) return false;
    if (v && !f->signal) f->signal = v;
    return v.has_value();
  }
  if (action == "sleep") {
    auto v = int_in(arg, 0, 3600);
    if (v && !seen->sleep) f->sleep_seconds = *v, seen->sleep = true;
    return v.has_value();
  }
  if (action == "store") {
    bool known = arg == "normal" || arg == "none";
    if (known && !seen->store) f->store = arg == "normal", seen->store = true;
    return known;
  }
  if (action == "descriptors") {
    // Flags that can only turn on need no first-wins check.
    if (arg == "list") f->list_descriptors = true;
    return arg == "list";
  }
  if (action == "swap") {
    if (arg == "tool") f->swap_tool = true;
    return arg == "tool";
  }
  if (action == "output") {
    auto v = output_mode(arg);
    if (v && !seen->output) f->output = *v, seen->output = true;
    return v.has_value();
  }
  return false;
}

bool known_step(const std::string& s) { return s == "-V" || s == "-o" || s == "-b" || s == "*"; }

bool matches(const std::string& pattern, std::string_view value) {
  return pattern == "*" || pattern == value;
}

}  // namespace

std::optional<Faults> faults_for(std::string_view text, std::string_view step,
                                 std::string_view bus_id, std::string* err) {
  Faults f;
  Seen seen;
  std::istringstream in{std::string(text)};
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    auto w = words(line);
    if (w.empty()) continue;
    // Lines for other runs are still checked, so a typo never passes unnoticed.
    Faults unused;
    Seen unused_seen;
    // A line is well formed only with exactly four words and a known step; line_no counts blank
    // and comment lines too, so the error names the file's own line.
    bool shape = w.size() == 4 && known_step(w[0]);
    bool mine = shape && matches(w[0], step) && matches(w[1], bus_id);
    bool ok =
        shape && (mine ? apply(w[2], w[3], &f, &seen) : apply(w[2], w[3], &unused, &unused_seen));
    if (!ok) {
      *err = "bad fault line " + std::to_string(line_no) + ": " + line;
      return std::nullopt;
    }
  }
  return f;
}

}  // namespace eprom_sim
