// Test helpers: reading a whole file, and a scratch working directory.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

/// A scratch directory under /tmp that is the working directory while the object lives;
/// the old working directory comes back and the scratch directory goes at the end.
class ScratchWorkDir {
 public:
  ScratchWorkDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_ = cwd;
    char dir_template[] = "/tmp/zomek_testdirXXXXXX";
    if (mkdtemp(dir_template)) dir_ = dir_template;
    if (dir_.empty() || chdir(dir_.c_str()) != 0) abort();
  }
  ~ScratchWorkDir() {
    if (chdir(old_.c_str()) != 0) abort();
    std::filesystem::remove_all(dir_);
  }
  ScratchWorkDir(const ScratchWorkDir&) = delete;
  ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;

 private:
  std::string old_;
  std::string dir_;
};
