// The trust rule for what zomek reads, runs and writes.
#include "common/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/paths.h"

namespace {

// As the kernel's limit on the links of one path.
constexpr int kMaxLinks = 40;
// check_ancestors climbs at most this many levels above the working directory before it gives up
// with ELOOP.
constexpr int kMaxAncestors = 4096;

// Suffixes added to describe() when owner_and_mode_trusted rejects a file or directory.
constexpr char kForeignOwner[] = " belongs neither to root nor to the user zomek runs as";
constexpr char kWritable[] = " is writable by group or others";

// Device and inode together name one file, so a name swapped to another file between two looks
// compares unequal.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Fills *err and returns -1, so that functions returning a descriptor can end with "return
// refuse(...)". refused marks a refusal by the trust rule rather than a failed system call;
// open_trusted_input lets only refused errors be overridden.
int refuse(int error, std::string text, OpenError* err, bool refused = false) {
  *err = {error, std::move(text), refused};
  return -1;
}

// A link that is not followed: ELOOP, as open(2) with O_NOFOLLOW says it.
bool refused_link(std::string text, OpenError* err) {
  // The -1 is dropped: the callers of this one return bool.
  refuse(ELOOP, std::move(text), err, true);
  return false;
}

// A plain system failure: the text is strerror alone and refused stays false.
int system_error(int error, OpenError* err) { return refuse(error, strerror(error), err); }

// For example uid 1000 with mode 0100664 gives "path (owner uid 1000, mode 0664)": the mask drops
// the file-type bits but keeps the setuid, setgid and sticky bits.
std::string describe(const std::string& path, const struct stat& st) {
  return strformat("%s (owner uid %u, mode %04o)", path.c_str(), static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(st.st_mode & 07777));
}

bool writable_by_others(const struct stat& st) {
  // A root-owned sticky directory such as one with mode 1777 passes even though others may write
  // to it, since they cannot remove or replace each other's entries; the same mode under another
  // owner fails.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Owner and mode of a file or directory held to the trust rule; *why names it.
bool owner_and_mode_trusted(const std::string& shown, const struct stat& st, std::string* why) {
  // The owner is checked before the mode, so a file that fails both is reported for its owner
  // only.
  if (!trusted_owner(st.st_uid))
    *why = describe(shown, st) + kForeignOwner;
  else if (writable_by_others(st))
    *why = describe(shown, st) + kWritable;
  else
    return true;
  return false;
}

bool fail(std::string text, std::string* err) {
  *err = std::move(text);
  return false;
}

// "" stands for the working directory, so join("", "a") is "a"; join("/", "a") is "/a" and
// join("d", "a") is "d/a".
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Empty parts are dropped, so "/a//b/" gives {"a", "b"} and "/" gives nothing; a leading slash is
// not kept, and callers look at path.front() for it. The loop runs while start <= size so that a
// last part without a trailing slash is taken.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The working directory's k-th ancestor as its absolute name, for messages.
std::string ancestor_name(int k) {
  // With an absolute working directory "/home/u/w", k = 2 gives "/home" and the climb stops at
  // "/"; otherwise the name is relative, "./../.." for k = 2.
  if (k == 0) return ".";
  std::string dir = host().working_directory();
  if (dir.empty() || dir.front() != '/') {
    std::string up = ".";
    for (int i = 0; i < k; ++i) up += "/..";
    return up;
  }
  for (int i = 0; i < k && dir != "/"; ++i) {
    size_t slash = dir.find_last_of('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  return dir;
}

// One resolution: the directories reached so far (back() is where the walk stands: "" the
// working directory, "/" the root) and the components still to walk.
class Walk {
 public:
  Walk(DirectoryRule rule, ResolvedPath* out, OpenError* err) : rule_(rule), out_(out), err_(err) {}

  // Resolves path one component at a time, looking at each with link_status so that every symbolic
  // link is seen before it is followed. path must not be empty (resolve_trusted_path ensures it),
  // since its first character is read.
  bool run(const std::string& path) {
    *out_ = ResolvedPath();
    // A deque, so that a link's target components can be put in front of those still to walk.
    pending_ = components(path);
    if (path.front() == '/') {
      if (!enter_root()) return false;
    } else {
      dirs_ = {""};
      // A relative walk starts in the working directory, so under kTrusted that directory and each
      // one above it are held to the rule too.
      if (rule_ == DirectoryRule::kTrusted && !check_ancestors()) return false;
    }
    if (pending_.empty()) return finish_at_directory();
    while (!pending_.empty()) {
      std::string name = pending_.front();
      pending_.pop_front();
      bool last = pending_.empty();
      // "." and ".." move along dirs_ by name; they are not looked up on disk.
      if (name == "." || name == "..") {
        step_directory(name);
        if (last) return finish_at_directory();
        continue;
      }
      std::string candidate = join(dirs_.back(), name);
      struct stat st;
      int error = 0;
      // A missing component is not a failure: out_->path gets the name with the rest appended and
      // exists stays false, leaving callers to create or refuse. For "a/b/c" with b missing, path
      // is "a/b/c".
      if (!host().link_status(candidate, &st, &error)) {
        if (error != ENOENT) return system_failure(candidate, error);
        out_->path = candidate;
        for (const std::string& rest : pending_) out_->path = join(out_->path, rest);
        return true;
      }
      // The link's target components are queued and the link itself is never pushed onto dirs_.
      if (S_ISLNK(st.st_mode)) {
        if (!follow(candidate, st, last)) return false;
        if (out_->magic) return true;
        continue;
      }
      // The last component may be of any kind; callers check kind, owner and mode themselves.
      if (last) return finish(candidate, st);
      if (!S_ISDIR(st.st_mode)) return system_failure(candidate, ENOTDIR);
      // directory_trusted only notes failures, so the walk goes on and every failing directory can
      // be reported.
      if (!directory_trusted(candidate, st)) return false;
      dirs_.push_back(candidate);
    }
    return true;
  }

 private:
  // Also used for an absolute link target: dirs_ is reset to the root, dropping the directories
  // walked so far.
  bool enter_root() {
    dirs_ = {"/"};
    if (rule_ != DirectoryRule::kTrusted) return true;
    struct stat st;
    int error = 0;
    if (!host().link_status("/", &st, &error)) return system_failure("/", error);
    return directory_trusted("/", st);
  }

  // The working directory and every directory above it, up to "/".
  bool check_ancestors() {
    // Climbs ".", "./..", "./../.." until a directory is its own parent, which is only true of the
    // root.
    std::string dir = ".";
    for (int k = 0; k < kMaxAncestors; ++k) {
      struct stat st, parent;
      int error = 0;
      if (!host().link_status(dir, &st, &error)) return system_failure(ancestor_name(k), error);
      if (!directory_trusted(ancestor_name(k), st)) return false;
      std::string up = dir + "/..";
      if (!host().link_status(up, &parent, &error)) return system_failure(ancestor_name(k), error);
      if (same_file(st, parent)) return true;
      dir = up;
    }
    return system_failure(".", ELOOP);
  }

  // "" (the working directory) becomes "." so that a path ending there has a name. ".." pops a
  // directory reached in the walk; at the starting directory a relative start grows to "..", then
  // "../..", while "/" stays, its parent being itself.
  void step_directory(const std::string& name) {
    std::string& here = dirs_.back();
    if (name == ".") {
      if (here.empty()) here.push_back('.');
    } else if (dirs_.size() > 1) {
      dirs_.pop_back();
    } else if (here != "/") {
      // Above the working directory: checked with its ancestors.
      here.append(here.empty() || here.back() == '/' ? ".." : "/..");
    }
  }

  // The link's owner is checked before it is read, so another user's link is refused without being
  // followed. links_ counts every link of the whole walk, so the 41st gives ELOOP as the kernel
  // would.
  bool follow(const std::string& link, const struct stat& st, bool last) {
    if (!trusted_owner(st.st_uid)) return refused_link(link_refusal(link, st), err_);
    int error = 0;
    std::string target;
    if (++links_ > kMaxLinks) return system_failure(link, ELOOP);
    if (!host().read_link(link, &target, &error)) return system_failure(link, error);
    if (target.empty()) return system_failure(link, ENOENT);
    // final_link tells open_trusted that the open will go through a link and cannot use
    // O_NOFOLLOW.
    if (last) out_->final_link = true;
    if (last && target.front() != '/' && is_magic(link, target)) return true;
    std::deque<std::string> parts = components(target);
    // Walking "a/l/c" with l pointing to "x/y" leaves pending_ as {"x", "y", "c"}, walked on from
    // a.
    pending_.insert(pending_.begin(), parts.begin(), parts.end());
    if (target.front() == '/') return enter_root();
    return true;
  }

  // A link of /proc (a descriptor's pipe or socket) leads to no name, yet opens.
  bool is_magic(const std::string& link, const std::string& target) {
    struct stat st;
    int error = 0;
    if (host().link_status(join(dirs_.back(), target), &st, &error) || error != ENOENT ||
        !host().path_status(link, &st, &error))
      return false;
    out_->path = link;
    out_->exists = out_->magic = true;
    out_->status = st;
    return true;
  }

  // sticky_parent is false when the holding directory cannot be looked at.
  bool finish(const std::string& path, const struct stat& st) {
    out_->path = path;
    out_->exists = true;
    out_->status = st;
    struct stat dir;
    int error = 0;
    const std::string& holder = dirs_.back().empty() ? "." : dirs_.back();
    out_->sticky_parent = host().link_status(holder, &dir, &error) && (dir.st_mode & S_ISVTX);
    return true;
  }

  // For a path that ends on "/", "." or "..": the directory reached is looked at and finished like
  // a file.
  bool finish_at_directory() {
    std::string here = dirs_.back().empty() ? "." : dirs_.back();
    struct stat st;
    int error = 0;
    if (!host().link_status(here, &st, &error)) return system_failure(here, error);
    return finish(here, st);
  }

  // A directory that fails is noted and walked on, so that every failure can be told.
  bool directory_trusted(const std::string& shown, const struct stat& st) {
    std::string why;
    if (rule_ == DirectoryRule::kTrusted && !owner_and_mode_trusted(shown, st, &why) &&
        std::find(out_->untrusted.begin(), out_->untrusted.end(), why) == out_->untrusted.end())
      out_->untrusted.push_back(why);
    return true;
  }

  std::string link_refusal(const std::string& link, const struct stat& st) const {
    if (rule_ == DirectoryRule::kTrusted)
      return describe(link, st) + " is a symbolic link of another user";
    return strformat(
        "%s is a symbolic link of uid %u, neither root nor the user zomek runs as (uid %u); it is "
        "not followed",
        link.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(host().user_id()));
  }

  // Under kTrusted the message names the path; under any other rule it is strerror alone. Either
  // way refused is false, so open_trusted_input never overrides it.
  bool system_failure(const std::string& path, int error) {
    if (rule_ == DirectoryRule::kTrusted)
      refuse(error, strformat("%s cannot be checked: %s", path.c_str(), strerror(error)), err_);
    else
      system_error(error, err_);
    return false;
  }

  DirectoryRule rule_;
  ResolvedPath* out_;
  OpenError* err_;
  std::vector<std::string> dirs_;
  std::deque<std::string> pending_;
  int links_ = 0;
};

// The last component of a path held to the trust rule: kind, owner, mode.
bool final_trusted(const std::string& shown, const struct stat& st, TrustedKind kind,
                   std::string* why) {
  // The kind is checked first; kAnyKind accepts every kind and goes straight to owner and mode.
  bool right_kind = kind == TrustedKind::kAnyKind     ? true
                    : kind == TrustedKind::kDirectory ? S_ISDIR(st.st_mode)
                                                      : S_ISREG(st.st_mode);
  if (!right_kind)
    return fail(describe(shown, st) + (kind == TrustedKind::kDirectory ? " is not a directory"
                                                                       : " is not a regular file"),
                why);
  return owner_and_mode_trusted(shown, st, why);
}

std::string changed(const std::string& path) {
  return path + " changed while it was opened; not used";
}

std::string planted_in_sticky_directory(const std::string& path, uid_t uid) {
  return strformat(
      "%s belongs to uid %u, neither root nor the user zomek runs as, in a sticky directory; it "
      "is not used",
      path.c_str(), static_cast<unsigned>(uid));
}

}  // namespace

// Root, or the user host() reports zomek runs as.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == host().user_id(); }

// Only the exact text "1" turns the override on.
bool trust_override_set() { return host().environment(kTrustBundleVariable) == "1"; }

// An empty path fails with ENOENT before Walk, which reads its first character.
bool resolve_trusted_path(const std::string& path, DirectoryRule rule, ResolvedPath* out,
                          OpenError* err) {
  if (path.empty()) {
    system_error(ENOENT, err);
    return false;
  }
  return Walk(rule, out, err).run(path);
}

// Resolves once, opens, then resolves again and compares device and inode with the opened file, so
// that a name moved or replaced in between is refused. O_TRUNC is held back until every check has
// passed, so a refused file is never truncated.
int open_trusted(const std::string& path, int flags, mode_t mode, OpenError* err) {
  Host& h = host();
  ResolvedPath before;
  if (!resolve_trusted_path(path, DirectoryRule::kAny, &before, err)) return -1;
  // Another user's file in a sticky directory is refused both before the open and again after it.
  if (before.exists && before.sticky_parent && !trusted_owner(before.status.st_uid))
    return refuse(EACCES, planted_in_sticky_directory(path, before.status.st_uid), err, true);
  int open_flags = flags & ~O_TRUNC;
  // Through a final link the kernel must follow it, so O_NOFOLLOW is impossible, and O_CREAT and
  // O_EXCL are dropped so that nothing is created at the link's target. Without a final link,
  // O_NOFOLLOW makes a link that appears at the name in between fail with ELOOP, reported as a
  // change.
  if (before.final_link)
    open_flags &= ~(O_CREAT | O_EXCL);
  else
    open_flags |= O_NOFOLLOW;
  int error = 0;
  Fd fd(h.open_file(path, open_flags, mode, &error));
  if (!fd && error == ELOOP && !before.final_link) return refuse(ELOOP, changed(path), err, true);
  if (!fd) return system_error(error, err);
  struct stat opened;
  ResolvedPath after;
  if (!h.file_status(fd.get(), &opened, &error)) return system_error(error, err);
  if (!resolve_trusted_path(path, DirectoryRule::kAny, &after, err)) return -1;
  // after must exist, since a file created by this open had no before; before is compared only
  // when it existed.
  if (!after.exists || !same_file(opened, after.status) ||
      (before.exists && !same_file(opened, before.status)))
    return refuse(ELOOP, changed(path), err, true);
  if (after.sticky_parent && !trusted_owner(opened.st_uid))
    return refuse(EACCES, planted_in_sticky_directory(path, opened.st_uid), err, true);
  // Truncation is only for regular files; a FIFO or device opened with O_TRUNC is left as it is.
  if ((flags & O_TRUNC) && S_ISREG(opened.st_mode) && !h.truncate_file(fd.get(), &error))
    return system_error(error, err);
  return fd.release();
}

// Walks under kTrusted. A refusal by the rule can be overridden when overridable is set: the file
// is then opened by its given name and *warning gets the reason. Missing files, files that are not
// regular, and system errors are never overridden.
int open_trusted_input(const std::string& path, bool overridable, std::string* warning,
                       OpenError* err) {
  Host& h = host();
  warning->clear();
  ResolvedPath resolved;
  std::string why;
  bool trusted = resolve_trusted_path(path, DirectoryRule::kTrusted, &resolved, err);
  if (trusted && !resolved.exists) return refuse(ENOENT, strerror(ENOENT), err);
  // Only the first failing directory is reported.
  if (trusted && !resolved.untrusted.empty()) {
    trusted = false;
    *err = {EPERM, resolved.untrusted.front(), true};
  }
  if (trusted && !S_ISREG(resolved.status.st_mode))
    return refuse(EINVAL, describe(path, resolved.status) + " is not a regular file", err, true);
  if (trusted && !owner_and_mode_trusted(path, resolved.status, &why)) {
    trusted = false;
    *err = {EPERM, why, true};
  }
  // For example an untrusted directory with overridable set goes on to the open; a failed lookup,
  // refused false, ends here.
  if (!trusted && (!overridable || !err->refused)) return -1;
  if (!trusted) *warning = err->text;
  int error = 0;
  // O_NONBLOCK keeps a FIFO from blocking the open until a writer comes; the S_ISREG check below
  // then refuses it.
  int flags = O_RDONLY | O_NONBLOCK | (trusted && !resolved.magic ? O_NOFOLLOW : 0);
  Fd fd(h.open_file(trusted ? resolved.path : path, flags, 0, &error));
  if (!fd) return system_error(error, err);
  struct stat opened;
  if (!h.file_status(fd.get(), &opened, &error)) return system_error(error, err);
  if (!S_ISREG(opened.st_mode))
    return refuse(EINVAL, describe(path, opened) + " is not a regular file", err, true);
  // The opened file must be the one the walk saw, and must still pass the owner and mode rule.
  if (trusted &&
      (!same_file(opened, resolved.status) || !owner_and_mode_trusted(path, opened, &why)))
    return refuse(ELOOP, changed(path), err, true);
  return fd.release();
}

// For a descriptor already open: fstat, then it must be a regular file that passes owner and mode.
bool descriptor_trusted(int fd, const std::string& shown, std::string* why) {
  struct stat st;
  int error = 0;
  if (!host().file_status(fd, &st, &error))
    return fail(strformat("%s cannot be checked: %s", shown.c_str(), strerror(error)), why);
  return final_trusted(shown, st, TrustedKind::kRegularFile, why);
}

// The holding directory is taken from the text of the path: "f" gives ".", "/f" gives "/", "a/b/f"
// gives "a/b". It is looked up with path_status, which follows links.
bool allowed_in_sticky_directory(const std::string& path, const struct stat& st, std::string* why) {
  if (trusted_owner(st.st_uid)) return true;
  size_t slash = path.find_last_of('/');
  std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat dir;
  int error = 0;
  if (!host().path_status(holder, &dir, &error) || !(dir.st_mode & S_ISVTX)) return true;
  return fail(planted_in_sticky_directory(path, st.st_uid), why);
}

// Gathers every failure: each failing directory from the walk, then the walk's error or the final
// check. A missing last component adds none.
bool check_trusted_path(const std::string& path, TrustedKind kind,
                        std::vector<std::string>* failures) {
  ResolvedPath resolved;
  OpenError error;
  bool walked = resolve_trusted_path(path, DirectoryRule::kTrusted, &resolved, &error);
  *failures = std::move(resolved.untrusted);
  std::string why;
  if (!walked)
    failures->push_back(error.text);
  else if (resolved.exists && !final_trusted(path, resolved.status, kind, &why) &&
           std::find(failures->begin(), failures->end(), why) == failures->end())
    failures->push_back(why);
  return failures->empty();
}

// Reports only the first failure of the list form.
bool check_trusted_path(const std::string& path, TrustedKind kind, std::string* err) {
  std::vector<std::string> failures;
  if (check_trusted_path(path, kind, &failures)) return true;
  return fail(failures.front(), err);
}

// Creates the directory when it is missing; EEXIST is accepted because another process may create
// it first, and whatever is there is checked again. With link_status a symbolic link at path fails
// as "not a directory".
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
  // The owner must be the user zomek runs as exactly; unlike trusted_owner, root is not accepted.
  if (st.st_uid != h.user_id())
    return fail(describe(path, st) + " does not belong to the user zomek runs as", err);
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(describe(path, st) + " is writable by group or others", err);
  return true;
}
