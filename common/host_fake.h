// A recording fake of the host for in-process tests: tables in, a record of calls out.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/output.h"
#include "common/test_files.h"

/// Records what would have gone to standard output and standard error.
class FakeOutput : public Output {
 public:
  void out(std::string_view text) override { out_text += text; }
  void err(std::string_view text) override { err_text += text; }
  void flush() override {}

  std::string out_text;
  std::string err_text;
};

/// Puts a FakeOutput in place for the lifetime of the object.
class ScopedFakeOutput {
 public:
  ScopedFakeOutput() { set_output(&output); }
  ~ScopedFakeOutput() { set_output(nullptr); }
  FakeOutput output;
};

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
  std::vector<std::string> hanging_queries;  // commands killed at the time limit, output given
  std::deque<int> tool_statuses;             // wait statuses handed out in order; 0 once exhausted
  std::deque<std::string> answers;
  bool temp_file_fails = false;  // the error file "/tmp/dataXXXXXX" cannot be made
  time_t clock = 0;

  std::vector<std::string> queries;  // commands run, in order
  std::vector<ToolRun> tool_runs;
  // logind, when available, hands out descriptors (of /dev/null) held until closed.
  bool logind = true;
  std::vector<int> inhibitors_held;
  std::vector<bool> tool_runs_inhibited;  // per tool run: whether an inhibitor was held
  std::string temp_file_name;
  std::string temp_file_text() const;

  FakeHost();
  ~FakeHost() override;

  std::vector<PciFunction> pci_functions() override;
  std::string pci_vendor_name(uint16_t vendor_id, uint16_t device_id) override;
  bool read_file(const std::string& path, std::string* text, int* err) override;
  bool is_executable(const std::string& path) override;
  QueryRun run_query(const std::string& command,
                     const std::function<bool(const std::string&)>& on_line) override;
  /// Recorded and answered as run_query is, by the command text: the tool's path and argv
  /// after argv[0], joined by spaces.
  QueryRun run_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                          const std::function<bool(const std::string&)>& on_line) override;
  int run_tool(const ToolFile& tool, const std::vector<std::string>& argv,
               const std::string& echo) override;
  bool read_line(std::string* line) override;
  time_t now() override;
  void defer_signals() override;
  int stop_deferring_signals() override;

  int signal_during_tool_run = 0;  // "arrives" during the next tool run while deferred
  bool deferring = false;
  int pending_signal = 0;
  int lock_until_exit(const std::string& path) override;

  std::map<std::string, int> lock_errors;  // path -> errno; other paths lock fine
  std::vector<std::string> locks_taken;

  // Files reached through descriptors and streams go to the real file system (tests keep
  // them in scratch directories); these make the matching calls fail instead.
  int write_error = 0;           // errno of every write_all
  int sync_error = 0;            // errno of every sync_file
  int directory_sync_error = 0;  // errno of every sync_file of a directory
  int rename_error = 0;          // errno of every rename_file
  bool log_disk_full = false;    // streams from append_stream fail every write with ENOSPC
  bool temp_disk_full = false;   // writes to the error file fail with ENOSPC
  std::vector<int> full_fds;     // descriptors whose writes fail with ENOSPC
  uid_t uid = geteuid();
  std::map<std::string, std::string> env;
  mode_t mask = 022;
  // Paths whose lstat and stat are served from here instead of the real file system (for
  // places such as /run that tests must not touch); make_directory adds to it, owned by uid.
  std::map<std::string, struct stat> statuses;
  std::vector<std::string> directories_made;
  std::vector<std::string> directories_synced;  // as /proc names them, in order
  // Run around every open_file: lets a test swap a path in the middle of an open.
  std::function<void()> before_open;
  std::function<void()> after_open;

  bool link_status(const std::string& path, struct stat* st, int* err) override;
  bool path_status(const std::string& path, struct stat* st, int* err) override;
  bool file_status(int fd, struct stat* st, int* err) override;
  bool read_link(const std::string& path, std::string* target, int* err) override;
  bool set_blocking(int fd, int* err) override;
  int open_file(const std::string& path, int flags, mode_t mode, int* err) override;
  int create_unique_file(std::string* path, int* err) override;
  long read_some(int fd, char* buffer, size_t size, int* err) override;
  bool rewind_file(int fd, int* err) override;
  bool write_all(int fd, std::string_view text, int* err) override;
  bool sync_file(int fd, int* err) override;
  bool truncate_file(int fd, int* err) override;
  bool set_file_mode(int fd, mode_t mode, int* err) override;
  bool set_file_owner(int fd, uid_t uid, gid_t gid, int* err) override;
  bool close_file(int fd, int* err) override;
  bool rename_file(const std::string& from, const std::string& to, int* err) override;
  void remove_file(const std::string& path) override;
  bool make_directory(const std::string& path, mode_t mode, int* err) override;
  uid_t user_id() override;
  std::optional<std::string> environment(const char* name) override;
  mode_t creation_mask() override;
  FILE* append_stream(int fd, int* err) override;

  struct SyslogRecord {
    int priority;
    std::string text;
  };
  std::vector<SyslogRecord> syslog_records;
  std::string name = "node01";
  std::string cwd = "/bundle";
  void send_syslog(int priority, const std::string& text) override;
  int inhibit_shutdown(std::string* err) override;
  std::string host_name() override { return name; }
  std::string working_directory() override { return cwd; }
  /// A scratch directory of this fake's own (made at the first call, removed with the fake),
  /// with "zomek/journal" below it.
  std::string journal_directory() override;
  /// "zomek/history" in the same scratch directory.
  std::string history_file() override;
  /// keys_dir when set, else a path in the same scratch directory where nothing is.
  std::string keys_directory() override;
  std::string keys_dir;
  bool list_directory(const std::string& path, std::vector<std::string>* names, int* err) override;

 private:
  std::unique_ptr<ScratchDir> journal_scratch_;
};

/// Puts a FakeHost and a FakeOutput in place for the lifetime of the object.
class ScopedFakeHost {
 public:
  ScopedFakeHost() {
    set_host(&fake);
    set_output(&output);
  }
  ~ScopedFakeHost() {
    set_host(nullptr);
    set_output(nullptr);
  }
  FakeHost fake;
  FakeOutput output;
};
