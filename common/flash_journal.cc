// Records live in the host's journal directory, one file per bus ID, replaced whole (a synced
// temporary file renamed over it, then the directory synced) at each change of state.
#include "common/flash_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/host.h"
#include "common/pci_address.h"

namespace {

constexpr size_t kMaxRecordBytes = size_t{64} << 10;

bool fail(std::string* err, const std::string& text) {
  *err = text;
  return false;
}

// An existing directory must be a real directory of ours that nobody else can write.
bool trusted_directory(const std::string& path, std::string* err) {
  struct stat st;
  int e = 0;
  if (!host().link_status(path, &st, &e)) {
    if (e != ENOENT) return fail(err, strformat("%s: %s", path.c_str(), strerror(e)));
    if (!host().make_directory(path, 0700, &e) && e != EEXIST)
      return fail(err, strformat("cannot create %s: %s", path.c_str(), strerror(e)));
    if (!host().link_status(path, &st, &e))
      return fail(err, strformat("%s: %s", path.c_str(), strerror(e)));
  }
  if (!S_ISDIR(st.st_mode))
    return fail(err, strformat("%s is not a directory (a symbolic link is refused)", path.c_str()));
  if (st.st_uid != host().user_id() || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return fail(err, strformat("%s is owned by uid %u with mode %04o: refused", path.c_str(),
                               static_cast<unsigned>(st.st_uid),
                               static_cast<unsigned>(st.st_mode & 07777)));
  return true;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool journal_directory(std::string* dir, std::string* err) {
  *dir = host().journal_directory();
  return trusted_directory(parent_of(*dir), err) && trusted_directory(*dir, err);
}

std::string record_path(const std::string& dir, const std::string& bus_id) {
  return dir + "/" + bus_id;
}

std::string record_text(const JournalRecord& r, const std::string& state) {
  return "state " + state + "\nbus " + r.bus_id + "\ncard_type " + r.card_type + "\nold_version " +
         r.old_version + "\ntarget_version " + r.target_version + "\nmain_image " + r.main_image +
         "\nsecond_image " + r.second_image + "\n";
}

bool sync_directory(const std::string& dir, std::string* err) {
  int e = 0;
  int fd = host().open_file(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, &e);
  bool synced = fd >= 0 && host().sync_file(fd, &e);
  if (fd >= 0) host().close_file(fd, &e);
  return synced || fail(err, strformat("cannot sync %s: %s", dir.c_str(), strerror(e)));
}

bool write_record(const JournalRecord& record, const std::string& state, std::string* err) {
  if (!parse_pci_address(record.bus_id))
    return fail(err, strformat("not a PCI address: %s", record.bus_id.c_str()));
  std::string dir;
  if (!journal_directory(&dir, err)) return false;
  std::string temp = dir + "/." + record.bus_id + ".XXXXXX";
  int e = 0;
  int fd = host().create_unique_file(&temp, &e);
  if (fd < 0)
    return fail(err, strformat("cannot create a record in %s: %s", dir.c_str(), strerror(e)));
  bool written = host().write_all(fd, record_text(record, state), &e) && host().sync_file(fd, &e);
  bool closed = host().close_file(fd, &e);
  if (!written || !closed || !host().rename_file(temp, record_path(dir, record.bus_id), &e)) {
    host().remove_file(temp);
    return fail(err,
                strformat("cannot write the record of %s: %s", record.bus_id.c_str(), strerror(e)));
  }
  return sync_directory(dir, err);
}

}  // namespace

bool journal_open(const JournalRecord& record, std::string* err) {
  return write_record(record, "open", err);
}

bool journal_failed(const JournalRecord& record, const std::string& step, std::string* err) {
  return write_record(record, "failed " + step, err);
}

bool journal_done(const JournalRecord& record, std::string* err) {
  return write_record(record, "done", err);
}

JournalState journal_state(const std::string& bus_id) {
  if (!parse_pci_address(bus_id)) return JournalState::kNone;
  int e = 0;
  int fd = host().open_file(record_path(host().journal_directory(), bus_id),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &e);
  // Only a record that is not there is no record; one that is there but cannot be read (a
  // link, no permission, an I/O error) may be the one mark of a half-written adapter.
  if (fd < 0) return e == ENOENT || e == ENOTDIR ? JournalState::kNone : JournalState::kOpen;
  char buffer[kMaxRecordBytes];
  long n = host().read_some(fd, buffer, sizeof buffer, &e);
  host().close_file(fd, &e);
  std::string_view text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  if (text.starts_with("state done\n")) return JournalState::kDone;
  if (text.starts_with("state failed")) return JournalState::kFailed;
  return JournalState::kOpen;  // open, or a record cut short: never taken for done
}
