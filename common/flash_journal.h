// The flash journal: a record per adapter being written, kept across runs, so an adapter left
// with a new main image and an old second image (zomek killed, power lost, a write failed) is
// never taken for up to date.
#pragma once

#include <optional>
#include <string>

/// What the journal says of one adapter.
enum class JournalState { kNone, kDone, kOpen, kFailed };

/// The record written before an adapter's first write.
struct JournalRecord {
  std::string bus_id;
  std::string card_type;
  std::string old_version;
  std::string target_version;
  std::string main_image;
  std::string second_image;
};

/// Writes the adapter's record as open and syncs it and its directory (created 0700 when
/// missing; refused when it or its parent is a symbolic link, not a directory, owned by
/// another user, or writable by group or others). False when it cannot.
bool journal_open(const JournalRecord& record, std::string* err);
/// Marks the record failed at step ("-o", "-b").
bool journal_failed(const JournalRecord& record, const std::string& step, std::string* err);
/// Marks the record done: both writes and their check succeeded.
bool journal_done(const JournalRecord& record, std::string* err);

/// The state of the adapter's record; kNone when there is none (or no journal at all). A
/// record that is there but cannot be read, or does not begin with a whole state line, reads as
/// kOpen: never taken for done.
JournalState journal_state(const std::string& bus_id);
