// Atomic replacement of the discovery report, direct writes for anything not a regular file.
#include "discovery/report_save.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/host.h"
#include "common/trusted_files.h"

namespace {

bool fail(std::string* err, int error) {
  *err = strerror(error);
  return false;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Brings the permissions of the new file in line with the file it replaces, or with a plain
// create when there is none.
bool take_over_attributes(int fd, const struct stat* replaced, int* error) {
  Host& h = host();
  if (!replaced) return h.set_file_mode(fd, 0666 & ~h.creation_mask(), error);
  if (h.user_id() == 0 && !h.set_file_owner(fd, replaced->st_uid, replaced->st_gid, error))
    return false;
  return h.set_file_mode(fd, replaced->st_mode & 07777, error);
}

void sync_directory(const std::string& dir) {
  int error = 0;
  int fd = host().open_file(dir, O_RDONLY | O_DIRECTORY, 0, &error);
  if (fd < 0) return;
  host().sync_file(fd, &error);  // best effort: the rename itself has already happened
  host().close_file(fd, &error);
}

// Writes, syncs and closes the new file; false with the first failure's errno in *error.
bool fill_new_file(int fd, std::string_view text, const struct stat* replaced, int* error) {
  Host& h = host();
  bool ok = h.write_all(fd, text, error) && h.sync_file(fd, error) &&
            take_over_attributes(fd, replaced, error);
  int close_error = 0;
  if (!h.close_file(fd, &close_error) && ok) {
    *error = close_error;
    return false;
  }
  return ok;
}

bool replace_atomically(const std::string& path, std::string_view text, const struct stat* replaced,
                        std::string* err) {
  std::string dir = directory_of(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  int error = 0;
  int fd = host().create_unique_file(&temp, &error);
  if (fd < 0) return fail(err, error);
  if (!fill_new_file(fd, text, replaced, &error) || !host().rename_file(temp, path, &error)) {
    host().remove_file(temp);
    return fail(err, error);
  }
  sync_directory(dir);
  return true;
}

// Through a symbolic link only when it is trusted (open_trusted).
bool write_directly(const std::string& path, std::string_view text, std::string* err) {
  OpenError refusal;
  int fd = open_trusted(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, &refusal);
  if (fd < 0) {
    *err = refusal.text;
    return false;
  }
  int error = 0;
  bool ok = host().write_all(fd, text, &error);
  int close_error = 0;
  if (!host().close_file(fd, &close_error) && ok) return fail(err, close_error);
  return ok || fail(err, error);
}

}  // namespace

bool save_report(const std::string& path, std::string_view text, std::string* err) {
  if (path.empty()) return fail(err, ENOENT);
  struct stat st;
  int error = 0;
  if (host().link_status(path, &st, &error)) {
    if (S_ISREG(st.st_mode)) return replace_atomically(path, text, &st, err);
    if (S_ISDIR(st.st_mode)) return fail(err, EISDIR);
    return write_directly(path, text, err);
  }
  if (error != ENOENT) return fail(err, error);
  return replace_atomically(path, text, nullptr, err);
}
