// Records live in the host's journal directory, one file per bus ID, replaced whole
// (write_file_atomically) at each change of state.
#include "common/flash_journal.h"

#include <fcntl.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/paths.h"
#include "common/pci_address.h"
#include "common/trusted_files.h"

namespace {

constexpr size_t kMaxRecordBytes = size_t{64} << 10;

bool fail(std::string* err, const std::string& text) {
  *err = text;
  return false;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool journal_directory(std::string* dir, std::string* err) {
  *dir = host().journal_directory();
  return prepare_private_directory(parent_of(*dir), kJournalDirectoryMode, err) &&
         prepare_private_directory(*dir, kJournalDirectoryMode, err);
}

std::string record_path(const std::string& dir, const std::string& bus_id) {
  return dir + "/" + bus_id;
}

std::string record_text(const JournalRecord& r, const std::string& state) {
  return "state " + state + "\nbus " + r.bus_id + "\ncard_type " + r.card_type + "\nold_version " +
         r.old_version + "\ntarget_version " + r.target_version + "\nmain_image " + r.main_image +
         "\nsecond_image " + r.second_image + "\n";
}

// The record is private (0600), and its directory's sync is part of the write: a record lost
// in a crash would let a half-written adapter pass for up to date.
bool write_record(const JournalRecord& record, const std::string& state, std::string* err) {
  if (!parse_pci_address(record.bus_id))
    return fail(err, strformat("not a PCI address: %s", record.bus_id.c_str()));
  std::string dir;
  if (!journal_directory(&dir, err)) return false;
  std::string why;
  if (write_file_atomically(record_path(dir, record.bus_id), record_text(record, state),
                            {.mode = 0600, .owner = std::nullopt, .directory_sync_required = true},
                            &why))
    return true;
  return fail(err,
              strformat("cannot write the record of %s: %s", record.bus_id.c_str(), why.c_str()));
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
  Fd fd(host().open_file(record_path(host().journal_directory(), bus_id),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, &e));
  // Only a record that is not there is no record; one that is there but cannot be read (a
  // link, no permission, an I/O error) may be the one mark of a half-written adapter.
  if (!fd) return e == ENOENT || e == ENOTDIR ? JournalState::kNone : JournalState::kOpen;
  char buffer[kMaxRecordBytes];
  long n = host().read_some(fd.get(), buffer, sizeof buffer, &e);
  std::string_view text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  if (text.starts_with("state done\n")) return JournalState::kDone;
  if (text.starts_with("state failed")) return JournalState::kFailed;
  return JournalState::kOpen;  // open, or a record cut short: never taken for done
}
