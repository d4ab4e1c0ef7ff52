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

/// Makes link a symbolic link to target that belongs to another user than the one zomek
/// runs as: as root the link is given away; otherwise *runs_as (the fake's user) is moved.
inline bool make_link_of_another_user(const std::string& target, const std::string& link,
                                      uid_t* runs_as) {
  if (symlink(target.c_str(), link.c_str()) != 0) return false;
  if (geteuid() != 0) {
    *runs_as = geteuid() + 1;
    return true;
  }
  *runs_as = 0;
  return lchown(link.c_str(), 4321, 4321) == 0;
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
