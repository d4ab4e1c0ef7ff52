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

FILE* FakeHost::make_temp_file(std::string* name) {
  if (temp_file_fails) return nullptr;
  std::string path = "/tmp/zomek_testXXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return nullptr;
  *name = temp_file_name = path;
  return fdopen(fd, "w");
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
