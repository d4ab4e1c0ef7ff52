// The console writer, the event log and its opening.
#include "front/console.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "inventory/viviz_AZA.h"

const char* const kTagInfo = "[INFO]     ";
const char* const kTagWarning = "[WARNING]  ";
const char* const kTagError = "[ERROR]    ";

namespace {
bool log_write_failed = false;
}  // namespace

void print_message(const std::string& msg) {
  if (g_iFlag & (kOptSilent | kOptApply | kOptDiscover)) return;
  output().out(msg);
}

void log_fwupg_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text) {
  if (!log_fwupg_event_text || !pevent_file) return;
  time_t now = host().now();
  char when[52] = "";
  if (!ctime_r(&now, when)) when[0] = '\0';
  if (char* newline = strchr(when, '\n')) *newline = '\0';
  int written = fprintf(pevent_file, "%s [%s] %s\n", pevent_tag, when, pextra_text.c_str());
  if ((fflush(pevent_file) != 0 || written < 0) && !log_write_failed) {
    // Once per run: records lost on a full or failing disk must not go unnoticed.
    log_write_failed = true;
    output().err(
        strformat("zomek: cannot write the event log %s: %s\n", g_EventLogFile, strerror(errno)));
  }
}

void event_logging_on() { log_fwupg_event_text = 1; }

void event_logging_off() { log_fwupg_event_text = 0; }

bool open_event_log() {
  log_write_failed = false;
  int err = 0;
  pfwupg_fout = host().open_append(g_EventLogFile, &err);
  if (pfwupg_fout) return true;
  output().err(
      strformat("FWUPG_ERROR: could not open %s (%d), %s,%d\n", g_EventLogFile, err, ZOMEK_WHERE));
  if (err == kNotRegularFile)
    output().err(strformat("zomek: the event log %s is not a regular file\n", g_EventLogFile));
  return false;
}
