// The flash history's lines and its listing. Lines are plain JSON objects that any later
// version can read; what a line lacks or holds wrongly makes it a damaged line, skipped.
#include "update/flash_history.h"

#include <sys/random.h>

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/bundle_signature.h"
#include "common/console.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "inventory/viviz_AZA.h"
#include "update/reboot_marker.h"
#include "zomek_version.h"

namespace {

using nlohmann::json;

// An absent value becomes JSON null rather than a missing key, so every line carries the same
// keys.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Formats the time in UTC with a trailing Z; for example, 0 gives "1970-01-01T00:00:00Z", which
// fits the 32-byte buffer. If gmtime_r fails, the text stays empty.
std::string utc_time_text(time_t when) {
  struct tm utc;
  char text[32] = "";
  if (gmtime_r(&when, &utc)) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Any result other than flashed is "failed", unless the failed step was "check".
const char* end_result(const AdapterOutcome& adapter) {
  if (adapter.result == AdapterResult::kFlashed) return "flashed";
  return adapter.failed_step == "check" ? "check_failed" : "failed";
}

// Indent -1 keeps each value on one line, and the replace handler substitutes invalid UTF-8
// instead of throwing.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string history_line(const HistoryRun& run, const AdapterOutcome& adapter, time_t started,
                         HistoryMark mark) {
  // A start line reports "started" with null step, reason and seconds. Step and reason are filled
  // only on an end line whose adapter was not flashed.
  bool end = mark == HistoryMark::kEnd;
  bool failed = end && adapter.result != AdapterResult::kFlashed;
  json line = {
      {"mark", end ? "end" : "start"},
      {"run_id", run.run_id},
      {"time", utc_time_text(started)},
      {"host", run.host},
      {"boot_id", run.boot_id},
      {"zomek", run.version},
      {"mode", run.mode},
      {"bus_id", adapter.bus_id},
      {"card_type", adapter.card_type},
      {"from", optional_text(adapter.installed)},
      {"to", optional_text(adapter.target)},
      {"images", adapter.images},
      {"catalogue_sha256", optional_text(run.catalogue_sha256)},
      {"signed", run.signing_key.has_value()},
      {"signing_key", optional_text(run.signing_key)},
      {"result", end ? end_result(adapter) : "started"},
      {"step", failed ? json(adapter.failed_step) : json(nullptr)},
      {"reason", failed ? optional_text(adapter.error) : json(nullptr)},
      {"seconds", end ? json(static_cast<long long>(adapter.seconds)) : json(nullptr)},
  };
  // One compact object per line, ended by a newline, so each_line can split the file back into
  // records.
  return dump(line) + "\n";
}

namespace {

bool is_text(const json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string();
}

// A record: an object with the keys that pair and list it, its mark one of the two.
bool is_record(const json& line) {
  if (!line.is_object()) return false;
  for (const char* key : {"mark", "run_id", "time", "bus_id", "result"})
    if (!is_text(line, key)) return false;
  // Safe to convert because is_record's key loop has already seen that "mark" is text.
  std::string mark = line["mark"];
  return mark == "start" || mark == "end";
}

// Each line of text, numbered from 1; the last one only when it ends in a newline or is
// not empty (a line cut short by a crash is damaged, and said so).
template <typename Visit>
void each_line(const std::string& text, Visit visit) {
  size_t number = 0;
  // For "a\n\nb" this visits 1 "a", 2 "" and 3 "b". A final newline adds no empty line, and an
  // empty text visits nothing.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    visit(++number, std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

HistoryListing history_listing(const std::vector<HistoryText>& texts) {
  HistoryListing listing;
  std::vector<json> entries;
  std::map<std::pair<std::string, std::string>, size_t> places;  // run ID, bus ID -> entry
  for (const HistoryText& file : texts) {
    each_line(file.text, [&](size_t number, std::string_view text) {
      if (text.empty()) return;
      // With exceptions off, bad JSON parses to a discarded value, which is not an object, so
      // is_record turns it into a damaged-line warning.
      json line = json::parse(text, nullptr, false);
      if (!is_record(line)) {
        listing.warnings.push_back(
            strformat("%s: line %zu is damaged; skipped", file.path.c_str(), number));
        return;
      }
      std::pair<std::string, std::string> key{line["run_id"], line["bus_id"]};
      bool start = line["mark"] == "start";
      // A start line left without a matching end keeps the result "interrupted", since no end
      // arrived to replace it.
      line.erase("mark");
      if (start) line["result"] = "interrupted";
      // The first line for a run ID and bus ID pair fixes the entry's place. A later end replaces
      // it in that place, and a repeated start is ignored. Places span all files, so a pair split
      // across files still merges.
      auto [place, fresh] = places.try_emplace(key, entries.size());
      if (fresh)
        entries.push_back(std::move(line));
      else if (!start)
        entries[place->second] = std::move(line);
    });
  }
  for (const json& entry : entries) listing.entries.push_back(dump(entry));
  return listing;
}

namespace {

std::string text_or(const json& entry, const char* key, const char* missing) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : missing;
}

// Only "failed" gets detail; for example, step "-b" with reason "r" gives "failed at -b: r". An
// empty step or reason drops its part.
std::string result_column(const json& entry) {
  std::string result = text_or(entry, "result", "?");
  if (result != "failed") return result;
  std::string step = text_or(entry, "step", "");
  std::string reason = text_or(entry, "reason", "");
  return result + (step.empty() ? "" : " at " + step) + (reason.empty() ? "" : ": " + reason);
}

}  // namespace

std::string history_table(const HistoryListing& listing) {
  if (listing.entries.empty()) return "No flash in the history.\n";
  std::string text =
      strformat("%-20s  %-12s  %-33s  %s\n", "TIME", "BUS ID", "FROM -> TO", "RESULT");
  for (const std::string& line : listing.entries) {
    // The entries were written by dump, so parsing them again cannot fail.
    json entry = json::parse(line);
    // A null or missing "from" shows as "unknown", because text_or accepts only strings.
    std::string versions = text_or(entry, "from", "unknown") + " -> " + text_or(entry, "to", "?");
    text += strformat("%-20s  %-12s  %-33s  %s\n", text_or(entry, "time", "").c_str(),
                      text_or(entry, "bus_id", "").c_str(), versions.c_str(),
                      result_column(entry).c_str());
  }
  return text;
}

std::string history_document(const HistoryListing& listing, const std::string& version,
                             const std::string& host, const std::optional<std::string>& error,
                             int status) {
  json entries = json::array();
  // Entries go in as objects, not as strings, and damaged lines appear only as warnings.
  for (const std::string& line : listing.entries) entries.push_back(json::parse(line));
  json document = {
      {"schema", 1},
      {"zomek", version},
      {"host", host},
      {"mode", "history"},
      {"entries", entries},
      {"warnings", listing.warnings},
      {"error", optional_text(error)},
      {"status", status},
  };
  return dump(document) + "\n";
}

namespace {

// Any mode other than batch and apply is recorded as "update".
const char* history_mode(Mode mode) {
  switch (mode) {
    case Mode::kBatch:
      return "batch";
    case Mode::kApply:
      return "apply";
    default:
      return "update";
  }
}

// A random ID the kernel makes afresh at each read; the kernel's random bytes where it cannot
// be read.
std::string fresh_run_id() {
  std::string text;
  int err = 0;
  if (host().read_file(kRunIdSource, &text, &err)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text;
  }
  unsigned char bytes[16];
  // Sixteen random bytes become 32 hex digits; a short read gives an empty ID.
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return "";
  for (unsigned char byte : bytes) text += strformat("%02x", byte);
  return text;
}

std::optional<std::string> signing_key_fingerprint() {
  const BundleSignature& signature = bundle_signature();
  // Without a verified signature the key is null and "signed" is false on every line.
  if (!signature.verified) return std::nullopt;
  return signature.fingerprint;
}

std::optional<HistoryRun>& current_run() {
  // One run per process: created on the first record, so every line until the next
  // begin_history_run shares its run ID.
  static std::optional<HistoryRun> run;
  return run;
}

}  // namespace

HistoryRun history_run(Mode mode) {
  return {.run_id = fresh_run_id(),
          .host = host().host_name(),
          .boot_id = current_boot_id(),
          .version = kZomekVersion,
          .mode = history_mode(mode),
          .catalogue_sha256 = file_sha256(g_XMLFwFile),
          .signing_key = signing_key_fingerprint()};
}

// Dropping the run makes the next record_flash start a new one with a fresh ID.
void begin_history_run() { current_run().reset(); }

void record_flash(const AdapterOutcome& adapter, time_t started, HistoryMark mark) {
  std::optional<HistoryRun>& run = current_run();
  if (!run) run = history_run(g_run.mode);
  std::string err;
  // A failed append does not stop the flash; the trouble goes to standard error and the event log.
  if (append_history_line(history_line(*run, adapter, started, mark), &err)) return;
  output().err("zomek: flash history: " + err + "\n");
  log_fwupg_event(pfwupg_fout, kTagWarning, "flash history: " + err + "\n");
}
