// The reboot marker, written through the host like every file.
#include "update/reboot_marker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/host.h"

namespace {

std::string utc_time_text(time_t now) {
  struct tm utc;
  char text[32] = "";
  if (gmtime_r(&now, &utc)) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool fail(std::string* err, const std::string& what, const std::string& path, int errnum) {
  *err = strformat("cannot %s %s: %s", what.c_str(), path.c_str(), strerror(errnum));
  return false;
}

// The directory exists as a real directory, made if missing; a symbolic link is refused.
bool ensure_directory(const std::string& dir, std::string* err) {
  int errnum = 0;
  if (host().make_directory(dir, 0755, &errnum)) return true;
  if (errnum != EEXIST) return fail(err, "create", dir, errnum);
  struct stat st;
  if (!host().link_status(dir, &st, &errnum)) return fail(err, "examine", dir, errnum);
  if (!S_ISDIR(st.st_mode)) return fail(err, "use", dir, ENOTDIR);
  return true;
}

// A temporary file beside path, written and synced, then renamed over path.
bool replace_file(const std::string& dir, const std::string& name, std::string_view text,
                  std::string* err) {
  std::string temp = dir + "/." + name + ".XXXXXX";
  int errnum = 0;
  int fd = host().create_unique_file(&temp, &errnum);
  if (fd < 0) return fail(err, "create a file in", dir, errnum);
  bool written = host().write_all(fd, text, &errnum) && host().set_file_mode(fd, 0644, &errnum) &&
                 host().sync_file(fd, &errnum);
  int close_err = 0;
  bool closed = host().close_file(fd, &close_err);
  if (!written || !closed || !host().rename_file(temp, dir + "/" + name, &errnum)) {
    host().remove_file(temp);
    return fail(err, "write", dir + "/" + name, errnum ? errnum : close_err);
  }
  return true;
}

}  // namespace

std::string reboot_marker_text(const RunOutcome& outcome, time_t now) {
  nlohmann::json adapters = nlohmann::json::array();
  for (const AdapterOutcome& a : outcome.adapters)
    if (a.wrote)
      adapters.push_back({{"bus_id", a.bus_id},
                          {"old", a.installed ? nlohmann::json(*a.installed) : nullptr},
                          {"new", a.target ? nlohmann::json(*a.target) : nullptr}});
  nlohmann::json marker = {{"time", utc_time_text(now)}, {"adapters", adapters}};
  return marker.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool write_reboot_marker(const std::string& run_dir, const RunOutcome& outcome, time_t now,
                         std::string* err) {
  std::string own_dir = run_dir + "/zomek";
  return ensure_directory(own_dir, err) &&
         replace_file(own_dir, "reboot-required", reboot_marker_text(outcome, now), err) &&
         replace_file(run_dir, "reboot-required", "*** System restart required ***\n", err);
}
