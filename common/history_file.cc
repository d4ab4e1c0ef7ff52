// The history files, through the host like every file.
#include "common/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/paths.h"
#include "common/trusted_files.h"

namespace {

// Lets an error path set the message and return false in one statement.
bool fail(std::string* err, const std::string& text) {
  *err = text;
  return false;
}

// Everything before the last '/'; a path with no '/' comes back whole.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string rotated_name(const std::string& path) { return path + kHistoryRotatedSuffix; }

// The same rule as the journal's records and directories: the running user's alone.
std::string untrusted_reason(const std::string& path, const struct stat& st) {
  // Checks type, then owner against the running user, then the group and other write bits; an
  // empty result means the file is accepted, e.g. mode 0620 gives "(mode 0620) is writable by
  // group or others".
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != host().user_id())
    return strformat("%s belongs to uid %u, not to the user zomek runs as", path.c_str(),
                     static_cast<unsigned>(st.st_uid));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return strformat("%s (mode %04o) is writable by group or others", path.c_str(),
                     static_cast<unsigned>(st.st_mode & 07777));
  return "";
}

// O_NOFOLLOW refuses a link at the directory's path; syncing the directory makes a new or renamed
// entry in it durable.
bool sync_directory(const std::string& dir, int* error) {
  Fd fd(host().open_file(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, error));
  return fd && host().sync_file(fd.get(), error) && fd.close(error);
}

Fd open_checked(const std::string& path, int flags, struct stat* st, std::string* err) {
  int error = 0;
  // O_NOFOLLOW refuses a link as the last component, O_NONBLOCK keeps the open of a FIFO from
  // waiting, and 0600 is the mode of a file O_CREAT makes.
  Fd fd(host().open_file(path, flags | O_NOFOLLOW | O_NONBLOCK, 0600, &error));
  if (!fd) {
    *err = strformat("%s cannot be opened: %s", path.c_str(), strerror(error));
    return fd;
  }
  // The checks use the open descriptor's status, so they apply to the very file that will be
  // written or read, even if the name is replaced meanwhile.
  if (!host().file_status(fd.get(), st, &error)) {
    *err = strformat("%s cannot be checked: %s", path.c_str(), strerror(error));
    return Fd();
  }
  *err = untrusted_reason(path, *st);
  return err->empty() ? std::move(fd) : Fd();
}

// A full history moves aside whole; the line then starts a new file.
bool rotate_if_full(const std::string& path, Fd* fd, const struct stat& st, std::string* err) {
  // st is the status from before this write, so a file at or over kHistoryRotateBytes moves aside
  // first and the new file begins with this line.
  if (st.st_size < kHistoryRotateBytes) return true;
  int error = 0;
  // The rename replaces any older rotated file, so the history is at most these two files.
  if (!host().rename_file(path, rotated_name(path), &error))
    return fail(err, strformat("%s cannot be rotated: %s", path.c_str(), strerror(error)));
  struct stat fresh;
  *fd = open_checked(path, O_WRONLY | O_APPEND | O_CREAT, &fresh, err);
  return static_cast<bool>(*fd);
}

}  // namespace

// The order matters: the directory is checked or made before the file is opened, rotation comes
// before the write, and the file's sync before the directory's.
bool append_history_line(const std::string& line, std::string* err) {
  std::string path = host().history_file();
  if (!prepare_private_directory(parent_of(path), kJournalDirectoryMode, err)) return false;
  struct stat st;
  Fd fd = open_checked(path, O_WRONLY | O_APPEND | O_CREAT, &st, err);
  if (!fd || !rotate_if_full(path, &fd, st, err)) return false;
  // One errno slot serves all four steps, so the message reports the step that failed.
  int error = 0;
  // The directory's sync makes a file just created (or just rotated) survive a crash.
  if (!host().write_all(fd.get(), line, &error) || !host().sync_file(fd.get(), &error) ||
      !fd.close(&error) || !sync_directory(parent_of(path), &error))
    return fail(err, strformat("%s cannot be written: %s", path.c_str(), strerror(error)));
  return true;
}

namespace {

// One history file's text, up to kHistoryReadLimit bytes; nothing for a file not there.
std::string read_one(const std::string& path, std::vector<std::string>* warnings) {
  struct stat st;
  std::string why;
  int error = 0;
  // Status of the name itself, without following a link; a missing file or folder is silent and
  // gives an empty text, any other failure warns.
  if (!host().link_status(path, &st, &error)) {
    if (error != ENOENT && error != ENOTDIR)
      warnings->push_back(strformat("%s cannot be checked: %s", path.c_str(), strerror(error)));
    return "";
  }
  // Opened without O_CREAT, so reading creates nothing; a link, FIFO or another user's file is
  // refused with its reason.
  Fd fd = open_checked(path, O_RDONLY, &st, &why);
  if (!fd) {
    warnings->push_back(why + "; not read");
    return "";
  }
  std::string text;
  // Reads in 64 KiB chunks and stops asking once the limit is reached, so the text can pass it by
  // less than one chunk before the cut below.
  std::string buffer(64 << 10, '\0');
  long n = 0;
  while (static_cast<long>(text.size()) < kHistoryReadLimit &&
         (n = host().read_some(fd.get(), buffer.data(), buffer.size(), &error)) > 0)
    text.append(buffer.data(), static_cast<size_t>(n));
  // A read error keeps what was read before it, with a warning.
  if (n < 0) warnings->push_back(strformat("%s: %s", path.c_str(), strerror(error)));
  if (static_cast<long>(text.size()) > kHistoryReadLimit) {
    text.resize(kHistoryReadLimit);
    warnings->push_back(strformat("%s is larger than %ld bytes; the rest is not read", path.c_str(),
                                  kHistoryReadLimit));
  }
  return text;
}

}  // namespace

std::vector<HistoryText> read_history_texts(std::vector<std::string>* warnings) {
  std::string path = host().history_file();
  std::vector<HistoryText> texts;
  // The rotated file comes first because it holds the older lines.
  for (const std::string& name : {rotated_name(path), path})
    texts.push_back({name, read_one(name, warnings)});
  return texts;
}
