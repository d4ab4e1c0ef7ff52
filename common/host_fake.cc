// A recording fake of the host for in-process tests.
#include "common/host_fake.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/format.h"
#include "common/test_files.h"

FakeHost::FakeHost() = default;

FakeHost::~FakeHost() {
  if (!temp_file_name.empty()) unlink(temp_file_name.c_str());
}

std::vector<PciFunction> FakeHost::pci_functions() { return functions; }

std::string FakeHost::pci_vendor_name(uint16_t vendor_id, uint16_t) {
  auto it = vendor_names.find(vendor_id);
  return it != vendor_names.end() ? it->second : strformat("Vendor %04x", vendor_id);
}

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

bool FakeHost::run_query(const std::string& command,
                         const std::function<bool(const std::string&)>& on_line) {
  queries.push_back(command);
  if (std::find(broken_pipes.begin(), broken_pipes.end(), command) != broken_pipes.end())
    return false;
  for (const std::string& line : query_output[command])
    if (!on_line(line)) break;
  return true;
}

int FakeHost::run_tool(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& echo) {
  tool_runs.push_back({program, argv, echo});
  if (signal_during_tool_run && deferring && !pending_signal) {
    pending_signal = signal_during_tool_run;
    signal_during_tool_run = 0;
  }
  if (tool_statuses.empty()) return 0;
  int status = tool_statuses.front();
  tool_statuses.pop_front();
  return status;
}

bool FakeHost::read_line(std::string* line) {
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

FILE* FakeHost::make_temp_file(std::string* name) {
  if (temp_file_fails) return nullptr;
  std::string path = "/tmp/zomek_testXXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return nullptr;
  *name = temp_file_name = path;
  if (!temp_disk_full) return fdopen(fd, "w");
  close(fd);
  return full_disk_stream();
}

std::string FakeHost::temp_file_text() const { return read_text_file(temp_file_name); }

time_t FakeHost::now() { return clock; }

bool FakeHost::is_directory(const std::string& path) {
  return std::find(directories.begin(), directories.end(), path) != directories.end();
}

int FakeHost::lock_until_exit(const std::string& path) {
  auto it = lock_errors.find(path);
  if (it != lock_errors.end()) return it->second;
  locks_taken.push_back(path);
  return 0;
}

void FakeHost::defer_signals() {
  deferring = true;
  pending_signal = 0;
}

int FakeHost::stop_deferring_signals() {
  deferring = false;
  int signo = pending_signal;
  pending_signal = 0;
  return signo;
}

bool FakeHost::link_status(const std::string& path, struct stat* st, int* err) {
  return real_host().link_status(path, st, err);
}

bool FakeHost::file_status(int fd, struct stat* st, int* err) {
  return real_host().file_status(fd, st, err);
}

int FakeHost::open_file(const std::string& path, int flags, mode_t mode, int* err) {
  return real_host().open_file(path, flags, mode, err);
}

int FakeHost::create_unique_file(std::string* path, int* err) {
  return real_host().create_unique_file(path, err);
}

long FakeHost::read_some(int fd, char* buffer, size_t size, int* err) {
  return real_host().read_some(fd, buffer, size, err);
}

bool FakeHost::write_all(int fd, std::string_view text, int* err) {
  if (write_error) return fail_with(write_error, err);
  return real_host().write_all(fd, text, err);
}

bool FakeHost::sync_file(int fd, int* err) {
  if (sync_error) return fail_with(sync_error, err);
  return real_host().sync_file(fd, err);
}

bool FakeHost::set_file_mode(int fd, mode_t mode, int* err) {
  return real_host().set_file_mode(fd, mode, err);
}

bool FakeHost::set_file_owner(int fd, uid_t uid, gid_t gid, int* err) {
  return real_host().set_file_owner(fd, uid, gid, err);
}

bool FakeHost::close_file(int fd, int* err) { return real_host().close_file(fd, err); }

bool FakeHost::rename_file(const std::string& from, const std::string& to, int* err) {
  if (rename_error) return fail_with(rename_error, err);
  return real_host().rename_file(from, to, err);
}

void FakeHost::remove_file(const std::string& path) { real_host().remove_file(path); }

bool FakeHost::is_root() { return root; }

mode_t FakeHost::creation_mask() { return mask; }

FILE* FakeHost::open_append(const std::string& path, int* err) {
  if (log_disk_full) return full_disk_stream();
  return real_host().open_append(path, err);
}

bool FakeHost::make_directory(const std::string& path, mode_t mode, int* err) {
  return real_host().make_directory(path, mode, err);
}

void FakeHost::send_syslog(int priority, const std::string& text) {
  syslog_records.push_back({priority, text});
}
