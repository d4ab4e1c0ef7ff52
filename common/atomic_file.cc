// The one temporary-file-and-rename sequence every file zomek replaces goes through.
#include "common/atomic_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/fd.h"
#include "common/host.h"

namespace {

bool fail(int error, std::string* err) {
  *err = strerror(error);
  return false;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", the directory a relative name
// resolves in.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "/a/b" gives "b"; a name without a slash is returned whole.
std::string base_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Owner before mode: a change of owner may clear the set-ID bits the mode asks for.
bool fill(Fd& file, std::string_view text, const AtomicWrite& how, int* error) {
  Host& h = host();
  return h.write_all(file.get(), text, error) &&
         (!how.owner || h.set_file_owner(file.get(), how.owner->uid, how.owner->gid, error)) &&
         h.set_file_mode(file.get(), how.mode, error) && h.sync_file(file.get(), error) &&
         file.close(error);
}

bool sync_directory(const std::string& dir, int* error) {
  Fd fd(host().open_file(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, error));
  return fd && host().sync_file(fd.get(), error) && fd.close(error);
}

}  // namespace

bool write_file_atomically(const std::string& path, std::string_view text, const AtomicWrite& how,
                           std::string* err) {
  std::string dir = directory_of(path);
  // "/etc/x" yields "/etc/.x.XXXXXX", the "/" case avoids "//.x.XXXXXX", and a bare "x" yields
  // "./.x.XXXXXX", so the temporary always sits in path's own directory for the rename.
  std::string temp = (dir == "/" ? "" : dir) + "/." + base_name_of(path) + ".XXXXXX";
  int error = 0;
  // temp is passed by pointer, so afterwards it names the file actually made, which the rename or
  // the removal below uses.
  Fd file(host().create_unique_file(&temp, &error));
  if (!file) return fail(error, err);
  // fill stops at its first failing step; whatever fails up to and including the rename, the
  // temporary is removed and path keeps its old content.
  if (!fill(file, text, how, &error) || !host().rename_file(temp, path, &error)) {
    host().remove_file(temp);
    return fail(error, err);
  }
  // A failed sync still returns true when directory_sync_required is false; otherwise it reports
  // the error with the new file already in place.
  return sync_directory(dir, &error) || !how.directory_sync_required || fail(error, err);
}
