// The three output channels: the console writer, the event log, and fatal reports. Below
// every mode: whatever runs may print and log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// The open event log, or null when none is open.
extern FILE* pfwupg_fout;
/// While 0, log_fwupg_event writes nothing; 1 at start.
extern uint32_t log_fwupg_event_text;

/// Level tags of the event log, 11 characters each.
extern const char* const kTagInfo;     // "[INFO]     "
extern const char* const kTagWarning;  // "[WARNING]  "
extern const char* const kTagError;    // "[ERROR]    "

/// Writes msg to standard output unchanged, unless the run is silent, a discovery run or
/// an apply run: whenever the test given to set_console_silence says so.
void print_message(const std::string& msg);
/// The test print_message asks before it writes (the run's option bits decide).
void set_console_silence(bool (*silenced)());

/// Appends one record "TAG [time] text\n" to the event log and flushes it.
void log_fwupg_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text);
void event_logging_on();
void event_logging_off();

/// Where the event log goes ("viviz_AZA.log" in the working directory unless --log names
/// another file) and whether every record also goes to syslog(3).
void configure_event_log(const std::string& path, bool syslog);

/// Opens the event log for appending into pfwupg_fout. On failure writes the fatal message
/// to standard error and returns false with the reason in *why; the run then ends with status 1.
bool open_event_log(std::string* why);

/// Closes the event log and puts the console's and the log's settings back as at start.
void reset_console();
