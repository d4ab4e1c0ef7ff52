// Test helper: the whole text of a file, empty when it cannot be read.
#pragma once

#include <cstdio>
#include <string>

inline std::string read_text_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}
