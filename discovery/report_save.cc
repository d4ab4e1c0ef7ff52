// Atomic replacement of the discovery report, direct writes for anything not a regular file.
#include "discovery/report_save.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/fd.h"
#include "common/host.h"
#include "common/trusted_files.h"

namespace {

bool fail(std::string* err, int error) {
  *err = strerror(error);
  return false;
}

// The new file takes the mode and owner of the file it replaces, or those of a plain create
// when there is none. The directory's sync is best effort: the report is in place by then.
AtomicWrite as_replaced(const struct stat* replaced) {
  Host& h = host();
  AtomicWrite how{.mode = static_cast<mode_t>(0666 & ~h.creation_mask()),
                  .owner = std::nullopt,
                  .directory_sync_required = false};
  if (!replaced) return how;
  how.mode = replaced->st_mode & 07777;
  if (h.user_id() == 0) how.owner = AtomicWrite::Owner{replaced->st_uid, replaced->st_gid};
  return how;
}

// A FIFO that nobody reads would hold the run forever, one that somebody reads hands the report
// to them: only a pipe that zomek was given (standard output) is written.
bool named_fifo(const std::string& path, int open_error, int fd) {
  struct stat st;
  int error = 0;
  if (fd < 0) return open_error == ENXIO;
  if (!host().file_status(fd, &st, &error) || !S_ISFIFO(st.st_mode)) return false;
  ResolvedPath resolved;
  OpenError refusal;
  return !resolve_trusted_path(path, DirectoryRule::kAny, &resolved, &refusal) || !resolved.magic;
}

// Through a symbolic link only when it is trusted (open_trusted).
bool write_directly(const std::string& path, std::string_view text, std::string* err) {
  OpenError refusal;
  Fd fd(open_trusted(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, &refusal));
  if (named_fifo(path, refusal.errnum, fd.get())) {
    *err = path +
           " is a FIFO; the report is written to a regular file, a device or standard "
           "output";
    return false;
  }
  if (!fd) {
    *err = refusal.text;
    return false;
  }
  int error = 0;
  return (host().set_blocking(fd.get(), &error) && host().write_all(fd.get(), text, &error) &&
          fd.close(&error)) ||
         fail(err, error);
}

}  // namespace

bool save_report(const std::string& path, std::string_view text, std::string* err) {
  if (path.empty()) return fail(err, ENOENT);
  struct stat st;
  int error = 0;
  if (host().link_status(path, &st, &error)) {
    if (!allowed_in_sticky_directory(path, st, err)) return false;
    if (S_ISREG(st.st_mode)) return write_file_atomically(path, text, as_replaced(&st), err);
    if (S_ISDIR(st.st_mode)) return fail(err, EISDIR);
    return write_directly(path, text, err);
  }
  if (error != ENOENT) return fail(err, error);
  return write_file_atomically(path, text, as_replaced(nullptr), err);
}
