// Replacing a file whole: a reader finds either the old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

/// What the new file gets besides its text, and how strict the last step is.
struct AtomicWrite {
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  mode_t mode = 0600;
  /// Given to the new file when set (only root may give a file away).
  std::optional<Owner> owner;
  /// Whether a failed sync of the directory after the rename fails the write. The new file is
  /// in place by then, and stays: only a crash could still bring the old one back.
  bool directory_sync_required = true;
};

/// Replaces path with text: a temporary file made unique beside it (".NAME.XXXXXX") gets the
/// text, the mode (then the owner when asked), is synced, closed and renamed over path; then
/// the directory is synced (opened without following a symbolic link). A symbolic link at path
/// is replaced, never followed. On failure returns false with the system's error text in *err;
/// the temporary is removed and path is unchanged, unless the failure is the directory's sync.
bool write_file_atomically(const std::string& path, std::string_view text, const AtomicWrite& how,
                           std::string* err);
