// The console sink: every text for standard output and standard error goes through here.
#pragma once

#include <string_view>

class Output {
 public:
  virtual ~Output() = default;
  /// Standard output, buffered as a terminal or a pipe buffers it.
  virtual void out(std::string_view text) = 0;
  /// Standard error, unbuffered.
  virtual void err(std::string_view text) = 0;
  /// Pushes buffered standard output out, e.g. before a child process writes to it.
  virtual void flush() = 0;
};

/// The sink every caller uses: standard output and error unless a test put a fake in place.
Output& output();
/// Tests put a fake in place; nullptr restores the real streams. Ends document mode.
void set_output(Output* fake);

/// Document mode: from here on standard output is kept for one document, and every text
/// for it goes to standard error instead, what child processes print included.
void begin_document_mode();
/// Writes the document to standard output (the sink's out when not in document mode).
void write_document(std::string_view text);
