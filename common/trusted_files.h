// The trust rule: what zomek reads, runs or hands to the EPROM tool, and the files it writes,
// checked through the host interface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

/// Whether a file or link belonging to uid may be trusted: root's, or the running user's.
bool trusted_owner(uid_t uid);

/// Whether ZOMEK_TRUST_BUNDLE=1 turns the trust rule's failures for the bundle into warnings.
bool trust_override_set();

/// Why a file could not be opened: the errno, for the messages that show it, and a sentence.
struct OpenError {
  int errnum = 0;
  std::string text;
  bool refused = false;  // refused by a rule of zomek's (a link, not a regular file)
};

/// Whether the directories on the way are held to the trust rule too.
enum class DirectoryRule { kAny, kTrusted };

/// A path resolved one component at a time, from "/" (or, for a relative path, from the
/// working directory, whose ancestors are checked up to "/").
struct ResolvedPath {
  std::string path;            // the path with every symbolic link replaced by what it leads to
  bool exists = false;         // path's last component exists; else status is unset
  struct stat status = {};     // lstat of path (stat of a link that names no path, see magic)
  bool final_link = false;     // the path as given ended in a symbolic link
  bool magic = false;          // path is a trusted link into /proc that no text names
  bool sticky_parent = false;  // the directory holding the last component has the sticky bit
  /// DirectoryRule::kTrusted: why directories on the way fail the rule, in the order met.
  std::vector<std::string> untrusted;
};

/// Resolves path, following a symbolic link only when root or the running user owns it (at
/// any place: a trusted link to another user's link is refused at the second one). With
/// DirectoryRule::kTrusted each directory on the way (the working directory's ancestors
/// included) must belong to root or the running user and be writable by nobody else, unless
/// it has the sticky bit and belongs to root; those that fail are listed in out->untrusted.
/// False with *err for a refused link (refused) or a system error.
bool resolve_trusted_path(const std::string& path, DirectoryRule rule, ResolvedPath* out,
                          OpenError* err);

/// open(2) for a file zomek writes: every symbolic link on the way must belong to root or to
/// the user zomek runs as (files reached through another user's link are what a shared
/// directory turns against root). Through a link as the last component the file must exist:
/// it is opened without O_CREAT. The opened file must be the one the path leads to before and
/// after the open (so a swap meanwhile is caught); only then is it cut by O_TRUNC. In a sticky
/// directory a file of another user is refused, as the kernel's protected_regular does. Returns
/// the descriptor, or -1 with *err (errno ELOOP and refused for a refused link).
int open_trusted(const std::string& path, int flags, mode_t mode, OpenError* err);

/// The kernel's protected_regular rule, kept whatever its setting: a file (st, as lstat gives
/// it) in a sticky directory that neither root nor the running user owns is neither read nor
/// written, since its owner can change it afterwards. False with the reason.
bool allowed_in_sticky_directory(const std::string& path, const struct stat& st, std::string* why);

/// Opens a file zomek reads or hands to the EPROM tool (the catalogue, SHA256SUMS, an image)
/// under the trust rule: the path as check_trusted_path requires it for a regular file, then
/// opened without blocking and checked again on the descriptor (regular file, owner, mode, and
/// the same file as the path led to). With overridable, a failure of owner or mode is handed
/// back in *warning and the file is opened all the same; a file that is not regular never is.
/// Returns the descriptor, or -1 with *err (errnum ENOENT when the file does not exist).
int open_trusted_input(const std::string& path, bool overridable, std::string* warning,
                       OpenError* err);

/// Whether the regular file open on fd still belongs to root or the running user and is
/// writable by nobody else; false with a sentence naming it as shown.
bool descriptor_trusted(int fd, const std::string& shown, std::string* why);

/// What a path checked by check_trusted_path must be.
/// kAnyKind leaves the kind to the path's reader (the catalogue's refuses anything but a
/// regular file, as unreadable).
enum class TrustedKind { kDirectory, kRegularFile, kAnyKind };

/// Checks a path zomek runs things from or reads: it must be of kind, belong to root or to the
/// user zomek runs as, and be writable by nobody else, unless it is a directory with the sticky
/// bit that belongs to root; so must every directory from "/" down to it. A symbolic link is
/// followed when it belongs to such an owner, and what it leads to is checked. A path that does
/// not exist passes (its absence is reported where it is used). False with a sentence naming
/// the path, its owner and its mode.
bool check_trusted_path(const std::string& path, TrustedKind kind, std::string* err);
/// The same, with every failure (each directory's, then the path's own) in *failures.
bool check_trusted_path(const std::string& path, TrustedKind kind,
                        std::vector<std::string>* failures);

/// A directory of zomek's own (the lock's, the journal's): created with mode (less the creation
/// mask) when missing, and then it must be a directory (not a link) of the user zomek runs as
/// that group and others cannot write. False with a sentence naming the path (and, when it is
/// there, its owner and mode).
bool prepare_private_directory(const std::string& path, mode_t mode, std::string* err);
