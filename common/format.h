// printf-style formatting into std::string, and the "%s,%d" source location of error texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Outside text made safe for one line of the event log: a control byte is written escaped
/// (a newline as \n, an escape as \x1b, a C1 control U+0080-U+009F as \xc2\x9b) and a
/// backslash doubled, so that no catalogue, report
/// or tool text can start a forged record or drive the terminal of whoever reads the log.
std::string escape_controls(std::string_view text);

/// The words of text (split at single spaces) in lines of at most width characters; a longer
/// word gets a line of its own.
std::vector<std::string> wrapped(std::string_view text, size_t width);

/// The file name of a source path, without its folders ("front/options.cc" -> "options.cc").
constexpr const char* source_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

#define ZOMEK_WHERE source_name(__FILE__), __LINE__
