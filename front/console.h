// The three output channels: the console writer, the event log, and fatal reports.
#pragma once

#include <cstdio>
#include <string>

/// Level tags of the event log, 11 characters each.
extern const char* const kTagInfo;     // "[INFO]     "
extern const char* const kTagWarning;  // "[WARNING]  "
extern const char* const kTagError;    // "[ERROR]    "

/// Writes msg to standard output unchanged, unless the run is silent, a discovery run or
/// an apply run.
void print_message(const std::string& msg);

/// Appends one record "TAG [time] text\n" to the event log and flushes it.
void log_fwupg_event(FILE* pevent_file, const char* pevent_tag, const std::string& pextra_text);
void event_logging_on();
void event_logging_off();

/// Opens the event log for appending into pfwupg_fout. On failure writes the fatal message
/// to standard error and returns false with the reason in *why; the run then ends with status 1.
bool open_event_log(std::string* why);
