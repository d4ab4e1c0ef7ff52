// A recording fake of the host for in-process tests: tables in, a record of calls out.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/host.h"

class FakeHost : public Host {
 public:
  struct ToolRun {
    std::string program;
    std::vector<std::string> argv;
    std::string echo;
  };

  std::vector<PciFunction> functions;
  std::map<uint16_t, std::string> vendor_names;  // unknown vendors get "Vendor %04x"
  std::map<std::string, std::string> files;      // path -> contents; others fail with ENOENT
  std::vector<std::string> executables;
  std::map<std::string, std::vector<std::string>> query_output;  // command -> output lines
  std::vector<std::string> broken_pipes;                         // commands whose popen fails
  std::deque<int> tool_statuses;  // wait statuses handed out in order; 0 once exhausted
  std::deque<std::string> answers;
  bool temp_file_fails = false;
  time_t clock = 0;

  std::vector<std::string> queries;  // commands run, in order
  std::vector<ToolRun> tool_runs;
  std::string temp_file_name;
  std::string temp_file_text() const;

  FakeHost();
  ~FakeHost() override;

  std::vector<PciFunction> pci_functions() override;
  std::string pci_vendor_name(uint16_t vendor_id, uint16_t device_id) override;
  bool read_file(const std::string& path, std::string* text, int* err) override;
  bool is_executable(const std::string& path) override;
  bool run_query(const std::string& command,
                 const std::function<bool(const std::string&)>& on_line) override;
  int run_tool(const std::string& program, const std::vector<std::string>& argv,
               const std::string& echo) override;
  bool read_line(std::string* line) override;
  FILE* make_temp_file(std::string* name) override;
  time_t now() override;
  void defer_signals() override;
  int stop_deferring_signals() override;
  bool is_directory(const std::string& path) override;

  int signal_during_tool_run = 0;  // "arrives" during the next tool run while deferred
  bool deferring = false;
  int pending_signal = 0;
  int lock_until_exit(const std::string& path) override;

  std::vector<std::string> directories;
  std::map<std::string, int> lock_errors;  // path -> errno; other paths lock fine
  std::vector<std::string> locks_taken;
};

/// Puts a FakeHost in place for the lifetime of the object.
class ScopedFakeHost {
 public:
  ScopedFakeHost() { set_host(&fake); }
  ~ScopedFakeHost() { set_host(nullptr); }
  FakeHost fake;
};
