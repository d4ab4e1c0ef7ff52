// The console writer, the event log and its opening.
#include "front/console.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "inventory/run_config.h"
#include "inventory/viviz_AZA.h"
#include "update/run_outcome.h"

// Each tag is padded to 11 characters so record texts line up; syslog_priority compares against
// these texts.
const char* const kTagInfo = "[INFO]     ";
const char* const kTagWarning = "[WARNING]  ";
const char* const kTagError = "[ERROR]    ";

namespace {
// Set on the first failed write and cleared by open_event_log, so at most one write error is
// reported per opened log.
bool log_write_failed = false;

// Compared by text, so any tag other than the error and warning ones, kTagInfo included, becomes
// LOG_INFO.
int syslog_priority(const char* tag) {
  if (strcmp(tag, kTagError) == 0) return LOG_ERR;
  if (strcmp(tag, kTagWarning) == 0) return LOG_WARNING;
  return LOG_INFO;
}

// A syslog record is one line: the text's surrounding blank lines go, inner newlines become
// blanks.
std::string one_line(const std::string& text) {
  // For example "\n  a\nb \n" becomes "a b"; a text of only blanks, tabs and newlines becomes "".
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  std::string line = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

}  // namespace

void print_message(const std::string& msg) {
  // Any one of the three flags is enough to silence it.
  if (g_iFlag & (kOptSilent | kOptApply | kOptDiscover)) return;
  output().out(msg);
}

void log_fwupg_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text) {
  if (!log_fwupg_event_text) return;
  // Syslog is sent before the file is checked, so records reach syslog even when no event log is
  // open.
  if (g_run.syslog) host().send_syslog(syslog_priority(pevent_tag), one_line(pextra_text));
  if (!pevent_file) return;
  time_t now = host().now();
  // ctime_r needs 26 bytes; if it fails the time prints empty, as "[]".
  char when[52] = "";
  if (!ctime_r(&now, when)) when[0] = '\0';
  if (char* newline = strchr(when, '\n')) *newline = '\0';
  int written = fprintf(pevent_file, "%s [%s] %s\n", pevent_tag, when, pextra_text.c_str());
  // A failing fprintf and a failing fflush both count; errno is read right after them.
  if ((fflush(pevent_file) != 0 || written < 0) && !log_write_failed) {
    // Once per run: records lost on a full or failing disk must not go unnoticed.
    log_write_failed = true;
    output().err(
        strformat("zomek: cannot write the event log %s: %s\n", event_log_path(), strerror(errno)));
  }
}

void event_logging_on() { log_fwupg_event_text = 1; }

void event_logging_off() { log_fwupg_event_text = 0; }

bool open_event_log() {
  log_write_failed = false;
  int err = 0;
  const char* path = event_log_path();
  pfwupg_fout = host().open_append(path, &err);
  if (pfwupg_fout) return true;
  // A read-only run goes on with pfwupg_fout null, which log_fwupg_event skips; a writing run
  // stops with a setup error.
  if (g_run.read_only()) {
    output().err(strformat("zomek: cannot open the event log %s (%s); going on without it\n", path,
                           strerror(err)));
    return true;
  }
  output().err(strformat("FWUPG_ERROR: could not open %s (%d), %s,%d\n", path, err, ZOMEK_WHERE));
  outcome_stop(RunStop::kSetupError,
               strformat("cannot open the event log %s: %s", path, strerror(err)));
  return false;
}
