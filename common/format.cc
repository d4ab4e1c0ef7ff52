// printf-style formatting into std::string.
#include "common/format.h"

#include <cstdarg>
#include <cstdio>

std::string strformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    out.resize(size);
    vsnprintf(out.data(), size + 1, fmt, args);
  }
  va_end(args);
  return out;
}
