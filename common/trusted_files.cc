// The trust rules for files zomek writes and for the bundle it runs from.
#include "common/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int refuse(int error, std::string text, OpenError* err, bool refused = false) {
  *err = {error, std::move(text), refused};
  return -1;
}

int system_error(int error, OpenError* err) { return refuse(error, strerror(error), err); }

// The open through a trusted link: no creation, no truncation until the opened file is
// known to be the one the (unchanged) link leads to.
int open_through_link(const std::string& path, const struct stat& link, int flags, OpenError* err) {
  Host& h = host();
  int error = 0;
  Fd fd(h.open_file(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0, &error));
  if (!fd) return system_error(error, err);
  struct stat opened, again, target;
  if (!h.file_status(fd.get(), &opened, &error) || !h.link_status(path, &again, &error) ||
      !h.path_status(path, &target, &error) || !same_file(link, again) ||
      !same_file(opened, target))
    return refuse(ELOOP, path + " changed while it was opened; not used", err, true);
  if ((flags & O_TRUNC) && S_ISREG(opened.st_mode) && !h.truncate_file(fd.get(), &error))
    return system_error(error, err);
  return fd.release();
}

std::string describe(const std::string& path, const struct stat& st) {
  return strformat("%s (owner uid %u, mode %04o)", path.c_str(), static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(st.st_mode & 07777));
}

bool writable_by_others(const struct stat& st) {
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool fail(std::string text, std::string* err) {
  *err = std::move(text);
  return false;
}

}  // namespace

bool trusted_owner(uid_t uid) { return uid == 0 || uid == host().user_id(); }

int open_trusted(const std::string& path, int flags, mode_t mode, OpenError* err) {
  Host& h = host();
  int error = 0;
  int fd = h.open_file(path, flags | O_NOFOLLOW, mode, &error);
  if (fd >= 0) return fd;
  if (error != ELOOP) return system_error(error, err);
  struct stat link;
  if (!h.link_status(path, &link, &error)) return system_error(error, err);
  if (!S_ISLNK(link.st_mode)) return system_error(ELOOP, err);
  if (!trusted_owner(link.st_uid))
    return refuse(ELOOP,
                  strformat("%s is a symbolic link of uid %u, neither root nor the user zomek "
                            "runs as (uid %u); it is not followed",
                            path.c_str(), static_cast<unsigned>(link.st_uid),
                            static_cast<unsigned>(h.user_id())),
                  err, true);
  return open_through_link(path, link, flags, err);
}

bool check_trusted_path(const std::string& path, TrustedKind kind, std::string* err) {
  Host& h = host();
  struct stat st;
  int error = 0;
  if (!h.link_status(path, &st, &error)) {
    if (error == ENOENT) return true;
    return fail(strformat("%s cannot be checked: %s", path.c_str(), strerror(error)), err);
  }
  if (S_ISLNK(st.st_mode)) {
    if (!trusted_owner(st.st_uid))
      return fail(describe(path, st) + " is a symbolic link of another user", err);
    if (!h.path_status(path, &st, &error))
      return error == ENOENT ||
             fail(strformat("%s cannot be checked: %s", path.c_str(), strerror(error)), err);
  }
  bool right_kind = kind == TrustedKind::kDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!right_kind)
    return fail(describe(path, st) + (kind == TrustedKind::kDirectory ? " is not a directory"
                                                                      : " is not a regular file"),
                err);
  if (!trusted_owner(st.st_uid))
    return fail(describe(path, st) + " belongs neither to root nor to the user zomek runs as", err);
  if (writable_by_others(st))
    return fail(describe(path, st) + " is writable by group or others", err);
  return true;
}

bool prepare_private_directory(const std::string& path, mode_t mode, std::string* err) {
  Host& h = host();
  struct stat st;
  int error = 0;
  if (!h.link_status(path, &st, &error)) {
    if (error != ENOENT)
      return fail(strformat("%s cannot be checked: %s", path.c_str(), strerror(error)), err);
    if (!h.make_directory(path, mode, &error) && error != EEXIST)
      return fail(strformat("%s cannot be created: %s", path.c_str(), strerror(error)), err);
    if (!h.link_status(path, &st, &error))
      return fail(strformat("%s cannot be checked: %s", path.c_str(), strerror(error)), err);
  }
  if (!S_ISDIR(st.st_mode)) return fail(describe(path, st) + " is not a directory", err);
  if (st.st_uid != h.user_id())
    return fail(describe(path, st) + " does not belong to the user zomek runs as", err);
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(describe(path, st) + " is writable by group or others", err);
  return true;
}
