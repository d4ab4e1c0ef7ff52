// printf-style formatting into std::string, and the "%s,%d" source location of error texts.
#pragma once

#include <string>

std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// The file name of a source path, without its folders ("front/options.cc" -> "options.cc").
constexpr const char* source_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

#define ZOMEK_WHERE source_name(__FILE__), __LINE__
