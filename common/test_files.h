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

/// A scratch directory under /tmp, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    char dir_template[] = "/tmp/zomek_testdirXXXXXX";
    if (!mkdtemp(dir_template)) abort();
    dir_ = dir_template;
  }
  ~ScratchDir() { std::filesystem::remove_all(dir_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

/// A scratch directory that is the working directory while the object lives; the old working
/// directory comes back at the end.
class ScratchWorkDir {
 public:
  ScratchWorkDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_ = cwd;
    if (chdir(scratch_.path().c_str()) != 0) abort();
  }
  ~ScratchWorkDir() {
    if (chdir(old_.c_str()) != 0) abort();
  }
  ScratchWorkDir(const ScratchWorkDir&) = delete;
  ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;

 private:
  std::string old_;
  ScratchDir scratch_;
};
