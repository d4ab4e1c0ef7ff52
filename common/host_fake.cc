// A recording fake of the host for in-process tests.
#include "common/host_fake.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/format.h"
#include "common/test_files.h"

FakeHost::FakeHost() = default;

// Removes the error file that create_unique_file made, when one was made; the scratch directory
// goes with journal_scratch_ as the fake is destroyed.
FakeHost::~FakeHost() {
  if (!temp_file_name.empty()) unlink(temp_file_name.c_str());
}

std::string FakeHost::journal_directory() {
  // The scratch directory is made on the first call to any of the three path methods and shared by
  // all three, so journal, history and keys sit under one root for the fake's lifetime.
  if (!journal_scratch_) journal_scratch_ = std::make_unique<ScratchDir>();
  return journal_scratch_->path("zomek/journal");
}

std::string FakeHost::history_file() {
  if (!journal_scratch_) journal_scratch_ = std::make_unique<ScratchDir>();
  return journal_scratch_->path("zomek/history");
}

std::string FakeHost::keys_directory() {
  // A test that sets keys_dir gets that path back unchanged; otherwise the path in the scratch
  // directory is returned without anything being created there.
  if (!keys_dir.empty()) return keys_dir;
  if (!journal_scratch_) journal_scratch_ = std::make_unique<ScratchDir>();
  return journal_scratch_->path("etc/zomek/keys");
}

bool FakeHost::list_directory(const std::string& path, std::vector<std::string>* names, int* err) {
  // Passed straight to the real machine, so tests list real scratch directories.
  return real_host().list_directory(path, names, err);
}

std::vector<PciFunction> FakeHost::pci_functions() { return functions; }

// Only the vendor ID is looked up; device_id plays no part. Example: vendor 0x1234 missing from
// vendor_names gives "Vendor 1234".
std::string FakeHost::pci_vendor_name(uint16_t vendor_id, uint16_t) {
  auto it = vendor_names.find(vendor_id);
  return it != vendor_names.end() ? it->second : strformat("Vendor %04x", vendor_id);
}

// Only the files table is read, never the real file system, so any path not put there fails with
// ENOENT.
bool FakeHost::read_file(const std::string& path, std::string* text, int* err) {
  auto it = files.find(path);
  if (it == files.end()) {
    *err = ENOENT;
    return false;
  }
  *text = it->second;
  return true;
}

bool FakeHost::is_executable(const std::string& path) {
  return std::find(executables.begin(), executables.end(), path) != executables.end();
}

QueryRun FakeHost::run_query(const std::string& command,
                             const std::function<bool(const std::string&)>& on_line) {
  // Recorded before anything else, so a command that cannot start still appears in queries.
  queries.push_back(command);
  auto listed = [&](const std::vector<std::string>& commands) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  };
  // broken_pipes is checked before hanging_queries: such a command gives no output at all.
  if (listed(broken_pipes)) return QueryRun::kNotStarted;
  // Lines are handed over until on_line returns false; operator[] gives an unknown command an
  // empty list, so it yields no lines. A hanging query still hands over its output before
  // reporting kTimedOut.
  for (const std::string& line : query_output[command])
    if (!on_line(line)) break;
  return listed(hanging_queries) ? QueryRun::kTimedOut : QueryRun::kRan;
}

QueryRun FakeHost::run_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                                  const std::function<bool(const std::string&)>& on_line) {
  // Example: tool path "/opt/tool" with argv {"tool", "-v"} becomes "/opt/tool -v"; argv[0] is
  // left out, so tests key query_output by the tool's path.
  std::string command = tool.path;
  for (size_t i = 1; i < argv.size(); ++i) command += " " + argv[i];
  return run_query(command, on_line);
}

int FakeHost::run_tool(const ToolFile& tool, const std::vector<std::string>& argv,
                       const std::string& echo) {
  // tool_runs and tool_runs_inhibited each grow by one entry per run, so index i of each describes
  // the same run.
  tool_runs.push_back({tool.path, argv, echo});
  tool_runs_inhibited.push_back(!inhibitors_held.empty());
  // The signal is delivered only while deferring and only when none is pending, which keeps the
  // first one as the real handler does. It is cleared afterwards, so later runs see none.
  if (signal_during_tool_run && deferring && !pending_signal) {
    pending_signal = signal_during_tool_run;
    signal_during_tool_run = 0;
  }
  // Statuses are handed out front first; once the queue is empty, every further run reports status
  // 0.
  if (tool_statuses.empty()) return 0;
  int status = tool_statuses.front();
  tool_statuses.pop_front();
  return status;
}

bool FakeHost::read_line(std::string* line) {
  // Scripted answers take the place of standard input; running out acts as end of input.
  if (answers.empty()) return false;
  *line = answers.front();
  answers.pop_front();
  return true;
}

namespace {

// Every write to /dev/full fails with ENOSPC once the stream flushes.
FILE* full_disk_stream() { return fopen("/dev/full", "we"); }

bool fail_with(int error, int* err) {
  *err = error;
  return false;
}

}  // namespace

// Read from the real file in /tmp that create_unique_file made.
std::string FakeHost::temp_file_text() const { return read_text_file(temp_file_name); }

time_t FakeHost::now() { return clock; }

// A path listed in lock_errors fails with its errno and is not recorded; no real lock is ever
// taken.
int FakeHost::lock_until_exit(const std::string& path) {
  auto it = lock_errors.find(path);
  if (it != lock_errors.end()) return it->second;
  locks_taken.push_back(path);
  return 0;
}

void FakeHost::defer_signals() {
  // As on the real host, deferring starts with no signal pending.
  deferring = true;
  pending_signal = 0;
}

int FakeHost::stop_deferring_signals() {
  deferring = false;
  // Returns the pending signal and clears it, so a second call gives 0.
  int signo = pending_signal;
  pending_signal = 0;
  return signo;
}

bool FakeHost::link_status(const std::string& path, struct stat* st, int* err) {
  auto it = statuses.find(path);
  if (it != statuses.end()) {
    *st = it->second;
    return true;
  }
  // A /run path missing from statuses fails with ENOENT instead of reaching the machine's real
  // /run.
  if (path.rfind("/run/", 0) == 0) return fail_with(ENOENT, err);
  return real_host().link_status(path, st, err);
}

bool FakeHost::path_status(const std::string& path, struct stat* st, int* err) {
  auto it = statuses.find(path);
  if (it != statuses.end()) {
    *st = it->second;
    return true;
  }
  if (path.rfind("/run/", 0) == 0) return fail_with(ENOENT, err);
  return real_host().path_status(path, st, err);
}

bool FakeHost::file_status(int fd, struct stat* st, int* err) {
  return real_host().file_status(fd, st, err);
}

bool FakeHost::read_link(const std::string& path, std::string* target, int* err) {
  return real_host().read_link(path, target, err);
}

bool FakeHost::set_blocking(int fd, int* err) { return real_host().set_blocking(fd, err); }

int FakeHost::open_file(const std::string& path, int flags, mode_t mode, int* err) {
  // before_open and after_open run on either side of the real open, letting a test change what the
  // path names between a check and the open.
  if (before_open) before_open();
  int fd = real_host().open_file(path, flags, mode, err);
  if (after_open) after_open();
  return fd;
}

// The error file is made in /tmp of the machine running the tests: kept track of, removed
// with the fake, and made to fail on request.
int FakeHost::create_unique_file(std::string* path, int* err) {
  // Only the exact template kErrorFileTemplate counts as the error file; any other template goes
  // straight to the real machine.
  bool error_file = *path == kErrorFileTemplate;
  if (error_file && temp_file_fails) {
    *err = EACCES;
    return -1;
  }
  int fd = real_host().create_unique_file(path, err);
  // The name that was made is kept for temp_file_text and the destructor; with temp_disk_full, the
  // descriptor also joins full_fds so its writes fail.
  if (fd >= 0 && error_file) {
    temp_file_name = *path;
    if (temp_disk_full) full_fds.push_back(fd);
  }
  return fd;
}

long FakeHost::read_some(int fd, char* buffer, size_t size, int* err) {
  return real_host().read_some(fd, buffer, size, err);
}

bool FakeHost::rewind_file(int fd, int* err) { return real_host().rewind_file(fd, err); }

bool FakeHost::write_all(int fd, std::string_view text, int* err) {
  // write_error is checked first, then full_fds, and only then is the real write made.
  if (write_error) return fail_with(write_error, err);
  if (std::find(full_fds.begin(), full_fds.end(), fd) != full_fds.end())
    return fail_with(ENOSPC, err);
  return real_host().write_all(fd, text, err);
}

bool FakeHost::sync_file(int fd, int* err) {
  if (sync_error) return fail_with(sync_error, err);
  struct stat st;
  // Directories are recognised by fstat. Their names are read from /proc/self/fd and recorded
  // before directory_sync_error is applied, so a directory whose sync fails is still listed.
  if (real_host().file_status(fd, &st, err) && S_ISDIR(st.st_mode)) {
    std::error_code ignored;
    directories_synced.push_back(
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string());
    if (directory_sync_error) return fail_with(directory_sync_error, err);
  }
  return real_host().sync_file(fd, err);
}

bool FakeHost::truncate_file(int fd, int* err) { return real_host().truncate_file(fd, err); }

bool FakeHost::set_file_mode(int fd, mode_t mode, int* err) {
  return real_host().set_file_mode(fd, mode, err);
}

bool FakeHost::set_file_owner(int fd, uid_t uid, gid_t gid, int* err) {
  return real_host().set_file_owner(fd, uid, gid, err);
}

bool FakeHost::close_file(int fd, int* err) {
  // Closing drops the descriptor from both lists, so a reused descriptor number neither fails with
  // ENOSPC nor counts as a held inhibitor.
  std::erase(full_fds, fd);
  std::erase(inhibitors_held, fd);
  return real_host().close_file(fd, err);
}

bool FakeHost::rename_file(const std::string& from, const std::string& to, int* err) {
  if (rename_error) return fail_with(rename_error, err);
  return real_host().rename_file(from, to, err);
}

void FakeHost::remove_file(const std::string& path) { real_host().remove_file(path); }

bool FakeHost::make_directory(const std::string& path, mode_t mode, int* err) {
  // A path already in statuses fails with EEXIST, whether or not it lies under /run.
  if (statuses.count(path)) return fail_with(EEXIST, err);
  // Only /run paths are made in statuses: the mode is reduced by mask and the owner is uid.
  // Example: mode 0777 with mask 022 gives 0755.
  if (path.rfind("/run/", 0) != 0) return real_host().make_directory(path, mode, err);
  struct stat made = {};
  made.st_mode = S_IFDIR | (mode & ~mask);
  made.st_uid = uid;
  statuses[path] = made;
  directories_made.push_back(path);
  return true;
}

uid_t FakeHost::user_id() { return uid; }

int FakeHost::inhibit_shutdown(std::string* err) {
  if (!logind) {
    *err = "no system bus: No such file or directory";
    return -1;
  }
  int open_err = 0;
  // The held descriptor is a real open of /dev/null, so closing it through close_file releases it
  // from inhibitors_held.
  int fd = real_host().open_file("/dev/null", O_RDONLY, 0, &open_err);
  if (fd >= 0) inhibitors_held.push_back(fd);
  return fd;
}

std::optional<std::string> FakeHost::environment(const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

mode_t FakeHost::creation_mask() { return mask; }

FILE* FakeHost::append_stream(int fd, int* err) {
  // With log_disk_full, fd is closed here just as a failing append_stream would close it, and the
  // stream returned writes to /dev/full.
  if (!log_disk_full) return real_host().append_stream(fd, err);
  close(fd);
  return full_disk_stream();
}

void FakeHost::send_syslog(int priority, const std::string& text) {
  // Records only; nothing reaches the real syslog.
  syslog_records.push_back({priority, text});
}
