// Atomic replacement of the discovery report, direct writes for anything not a regular file.
#include "discovery/report_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool fail(std::string* err, int error) {
  *err = strerror(error);
  return false;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Brings the permissions of the new file in line with the file it replaces, or with a plain
// create when there is none.
bool take_over_attributes(int fd, const struct stat* replaced) {
  if (!replaced) return fchmod(fd, creation_mode()) == 0;
  if (geteuid() == 0 && fchown(fd, replaced->st_uid, replaced->st_gid) != 0) return false;
  return fchmod(fd, replaced->st_mode & 07777) == 0;
}

void sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself has already happened
  close(fd);
}

bool replace_atomically(const std::string& path, std::string_view text, const struct stat* replaced,
                        std::string* err) {
  std::string dir = directory_of(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(err, errno);
  bool ok = write_all(fd, text) && fsync(fd) == 0 && take_over_attributes(fd, replaced);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return fail(err, error);
  }
  sync_directory(dir);
  return true;
}

bool write_directly(const std::string& path, std::string_view text, std::string* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(err, errno);
  bool ok = write_all(fd, text);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return ok || fail(err, error);
}

}  // namespace

bool save_report(const std::string& path, std::string_view text, std::string* err) {
  if (path.empty()) return fail(err, ENOENT);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return replace_atomically(path, text, &st, err);
    if (S_ISDIR(st.st_mode)) return fail(err, EISDIR);
    return write_directly(path, text, err);
  }
  if (errno != ENOENT) return fail(err, errno);
  return replace_atomically(path, text, nullptr, err);
}
