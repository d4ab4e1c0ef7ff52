// The console writer, the event log and its opening.
#include "common/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/trusted_files.h"

const char* const kTagInfo = "[INFO]     ";
const char* const kTagWarning = "[WARNING]  ";
const char* const kTagError = "[ERROR]    ";

FILE* pfwupg_fout = nullptr;
uint32_t log_fwupg_event_text = 1;

namespace {

bool log_write_failed = false;
bool (*console_silenced)() = nullptr;
std::string log_path = kEventLogFile;
bool log_to_syslog = false;

int syslog_priority(const char* tag) {
  if (strcmp(tag, kTagError) == 0) return LOG_ERR;
  if (strcmp(tag, kTagWarning) == 0) return LOG_WARNING;
  return LOG_INFO;
}

// A syslog record is one line: the text's surrounding blank lines go, the layout's inner
// newline becomes a blank (any other is escaped already).
std::string one_line(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  std::string line = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

}  // namespace

void print_message(const std::string& msg) {
  if (console_silenced && console_silenced()) return;
  output().out(msg);
}

void set_console_silence(bool (*silenced)()) { console_silenced = silenced; }

void configure_event_log(const std::string& path, bool syslog) {
  log_path = path;
  log_to_syslog = syslog;
}

void reset_console() {
  if (pfwupg_fout) fclose(pfwupg_fout);
  pfwupg_fout = nullptr;
  log_fwupg_event_text = 1;
  log_write_failed = false;
  log_path = kEventLogFile;
  log_to_syslog = false;
}

namespace {

void write_record(FILE* pevent_file, const char* pevent_tag, const std::string& text) {
  if (!log_fwupg_event_text) return;
  if (log_to_syslog) host().send_syslog(syslog_priority(pevent_tag), one_line(text));
  if (!pevent_file) return;
  time_t now = host().now();
  char when[52] = "";
  if (!ctime_r(&now, when)) when[0] = '\0';
  if (char* newline = strchr(when, '\n')) *newline = '\0';
  int written = fprintf(pevent_file, "%s [%s] %s\n", pevent_tag, when, text.c_str());
  if ((fflush(pevent_file) != 0 || written < 0) && !log_write_failed) {
    // Once per run: records lost on a full or failing disk must not go unnoticed.
    log_write_failed = true;
    output().err(
        strformat("zomek: cannot write the event log %s: %s\n", log_path.c_str(), strerror(errno)));
  }
}

}  // namespace

std::string record_text(std::string_view text) {
  size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return std::string(text);
  size_t end = text.find_last_not_of('\n') + 1;
  return std::string(text.substr(0, first)) + escape_controls(text.substr(first, end - first)) +
         std::string(text.substr(end));
}

void log_fwupg_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text) {
  write_record(pevent_file, pevent_tag, record_text(pextra_text));
}

void log_fwupg_record(FILE* pevent_file, const char* pevent_tag, std::string_view own_text,
                      const std::string& outside_text) {
  write_record(pevent_file, pevent_tag, std::string(own_text) + record_text(outside_text));
}

void event_logging_on() { log_fwupg_event_text = 1; }

void event_logging_off() { log_fwupg_event_text = 0; }

namespace {

// A second name of a file that root does not own may have been made by its owner (where
// protected_hardlinks is off) for a file of root's: appending would write into that file.
bool hard_linked_by_another(const struct stat& st) { return st.st_nlink > 1 && st.st_uid != 0; }

// The event log, opened without following another user's link and without blocking: it must
// be a regular file, so that a FIFO never holds the run.
int open_log_file(const char* path, OpenError* err) {
  int fd = open_trusted(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666, err);
  struct stat st;
  int error = 0;
  bool regular = fd >= 0 && host().file_status(fd, &st, &error) && S_ISREG(st.st_mode);
  if (regular && !hard_linked_by_another(st)) return fd;
  if (fd >= 0) host().close_file(fd, &error);
  if (regular)
    *err = {EMLINK,
            strformat("the event log %s has %lu hard links and does not belong to root; it is not "
                      "appended to",
                      path, static_cast<unsigned long>(st.st_nlink)),
            true};
  else if (fd >= 0 || err->errnum == ENXIO)  // ENXIO: a FIFO that nobody reads
    *err = {EINVAL, strformat("the event log %s is not a regular file", path), true};
  return -1;
}

}  // namespace

bool open_event_log(std::string* why) {
  log_write_failed = false;
  const char* path = log_path.c_str();
  OpenError err;
  int fd = open_log_file(path, &err);
  pfwupg_fout = fd >= 0 ? host().append_stream(fd, &err.errnum) : nullptr;
  if (pfwupg_fout) return true;
  if (fd >= 0) err.text = strerror(err.errnum);
  output().err(
      strformat("FWUPG_ERROR: could not open %s (%d), %s,%d\n", path, err.errnum, ZOMEK_WHERE));
  if (err.refused) output().err("zomek: " + err.text + "\n");
  *why = strformat("cannot open the event log %s: %s", path, err.text.c_str());
  return false;
}
