// The reboot marker, written through the host like every file.
#include "update/reboot_marker.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/format.h"
#include "common/host.h"
#include "common/paths.h"
#include "common/trusted_files.h"

namespace {

// Formats now as UTC in ISO 8601 with a Z, so 0 gives 1970-01-01T00:00:00Z and 60 gives
// 1970-01-01T00:01:00Z. When gmtime_r fails the text stays empty.
std::string utc_time_text(time_t now) {
  struct tm utc;
  char text[32] = "";
  if (gmtime_r(&now, &utc)) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Readable by all, as the system's own tools and motd read it. /run is memory: its sync is
// best effort.
bool replace_file(const std::string& path, std::string_view text, std::string* err) {
  std::string why;
  // Mode 0644, owner left as is, and no directory sync required. Any failure reason is prefixed
  // with the path.
  if (write_file_atomically(path, text,
                            {.mode = 0644, .owner = std::nullopt, .directory_sync_required = false},
                            &why))
    return true;
  *err = strformat("cannot write %s: %s", path.c_str(), why.c_str());
  return false;
}

}  // namespace

std::string reboot_marker_text(const RunOutcome& outcome, time_t now, const std::string& boot_id) {
  nlohmann::json adapters = nlohmann::json::array();
  // Only adapters that an image reached are listed; a missing installed or target version becomes
  // JSON null.
  for (const AdapterOutcome& a : outcome.adapters)
    if (a.wrote)
      adapters.push_back({{"bus_id", a.bus_id},
                          {"old", a.installed ? nlohmann::json(*a.installed) : nullptr},
                          {"new", a.target ? nlohmann::json(*a.target) : nullptr}});
  nlohmann::json marker = {
      {"time", utc_time_text(now)}, {"boot_id", boot_id}, {"adapters", adapters}};
  // Indented by two spaces, with non-ASCII kept as is. Invalid UTF-8 is replaced instead of
  // throwing, so a damaged version text cannot stop the marker.
  return marker.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool write_reboot_marker(const std::string& run_dir, const RunOutcome& outcome, time_t now,
                         std::string* err) {
  std::string own_dir = run_dir + "/zomek";
  // The && chain stops at the first failure: the system-wide file is written only after the
  // private directory is prepared and the marker in it is written.
  return prepare_private_directory(own_dir, kLockDirectoryMode, err) &&
         replace_file(own_dir + "/reboot-required",
                      reboot_marker_text(outcome, now, current_boot_id()), err) &&
         replace_file(run_dir + "/reboot-required", "*** System restart required ***\n", err);
}

bool marker_is_pending(std::string_view marker_text, const std::string& boot_id) {
  // Parsing without exceptions gives a discarded value on bad text, which is not an object and so
  // counts as pending.
  nlohmann::json marker = nlohmann::json::parse(marker_text, nullptr, false);
  if (!marker.is_object()) return true;
  auto recorded = marker.find("boot_id");
  // A missing boot ID, a boot ID that is not text, or an unknown current boot counts as pending.
  if (recorded == marker.end() || !recorded->is_string() || boot_id.empty()) return true;
  return recorded->get<std::string>() == boot_id;
}

bool reboot_pending(const std::string& run_dir) {
  std::string text;
  int err = 0;
  // No marker file (ENOENT) means no pending reboot; any other read error counts as pending.
  if (!host().read_file(run_dir + "/zomek/reboot-required", &text, &err)) return err != ENOENT;
  return marker_is_pending(text, current_boot_id());
}

std::string current_boot_id() {
  std::string text;
  int err = 0;
  // An unreadable boot ID file gives an empty ID, which marker_is_pending treats as pending.
  if (!host().read_file(kBootIdFile, &text, &err)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}
