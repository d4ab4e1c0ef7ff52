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
/// Tests put a fake in place; nullptr restores the real streams.
void set_output(Output* fake);
