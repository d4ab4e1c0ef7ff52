// The trust rules for files zomek writes and for the bundle it runs from, checked through the
// host interface.
#pragma once

#include <sys/types.h>

#include <string>

/// Whether a file or link belonging to uid may be trusted: root's, or the running user's.
bool trusted_owner(uid_t uid);

/// Why a file could not be opened: the errno, for the messages that show it, and a sentence.
struct OpenError {
  int errnum = 0;
  std::string text;
  bool refused = false;  // refused by a rule of zomek's (a link, not a regular file)
};

/// open(2) for a file zomek writes, following a symbolic link at path only when the link
/// belongs to root or to the user zomek runs as (files reached through another user's link
/// are what a shared directory turns against root). Through a link the file must exist: it
/// is opened without O_CREAT, checked to be the file the link leads to after the open (so a
/// swap of the link meanwhile is caught), and only then cut by O_TRUNC. Returns the
/// descriptor, or -1 with *err (errno ELOOP and refused for a refused link). A new file made
/// with O_EXCL (mkstemp) never follows a link and needs none of this.
int open_trusted(const std::string& path, int flags, mode_t mode, OpenError* err);

/// What a path checked by check_trusted_path must be.
enum class TrustedKind { kDirectory, kRegularFile };

/// Checks a path zomek runs things from: it must be of kind, belong to root or to the user
/// zomek runs as, and be writable by nobody else, unless it is a directory with the sticky
/// bit that belongs to root. A symbolic link is followed when it belongs to such an owner,
/// and what it leads to is checked. A path that does not exist passes (its absence is
/// reported where it is used). False with a sentence naming the path, its owner and its mode.
bool check_trusted_path(const std::string& path, TrustedKind kind, std::string* err);

/// A directory of zomek's own (the lock's, the journal's): created with mode (less the creation
/// mask) when missing, and then it must be a directory (not a link) of the user zomek runs as
/// that group and others cannot write. False with a sentence naming the path (and, when it is
/// there, its owner and mode).
bool prepare_private_directory(const std::string& path, mode_t mode, std::string* err);
