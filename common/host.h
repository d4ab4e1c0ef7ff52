// The machine behind small interfaces, one per seam: PCI bus, outside programs, files, the
// terminal, the clock and signals, the process's own system facts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"

/// One PCI function as libpci reports it.
struct PciFunction {
  int domain = 0;
  int bus = 0;
  int dev = 0;
  int func = 0;
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint16_t device_class = 0;  // base class in the high byte, subclass in the low byte
};

/// How a read-only query went: it ran (whatever its output and status), it could not be
/// started, or it ran past the time limit and was killed.
enum class QueryRun { kRan, kNotStarted, kTimedOut };

/// The time a read-only query (the version query, lspci) gets. The environment variable
/// ZOMEK_QUERY_TIMEOUT (whole seconds), read by the real host alone, shortens it for tests.
/// Writes of the EPROM tool get no limit: killing a tool mid-write is worse than waiting.
inline constexpr int kQueryTimeLimitSeconds = 60;

/// How long the request for a shutdown inhibitor may take before the write goes on without.
inline constexpr int kInhibitTimeLimitSeconds = 5;

/// The PCI bus, through libpci.
class PciBus {
 public:
  virtual ~PciBus() = default;
  /// Every PCI function on the bus, in libpci's own (unsorted) order.
  virtual std::vector<PciFunction> pci_functions() = 0;
  /// libpci's vendor name, or its numeric form when the ID database lacks the vendor.
  virtual std::string pci_vendor_name(uint16_t vendor_id, uint16_t device_id) = 0;
};

/// The EPROM tool as opened once for a run (common/eprom_tool.h). It runs from its
/// descriptor, so the file that was checked and digested is the file that runs, whatever its
/// name leads to meanwhile.
struct ToolFile {
  std::string path;     // the name it was opened by, as messages show it
  int fd = -1;          // -1: it could not be opened, and a run of it fails (status 1)
  bool script = false;  // it starts with "#!": the kernel hands its interpreter /dev/fd/N
};

/// Outside programs: the read-only queries and the EPROM tool's writes.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual bool is_executable(const std::string& path) = 0;

  /// Runs command through the shell, in a process group of its own, and hands each output
  /// line (newline kept) to on_line until it returns false; then closes the pipe and waits
  /// for the command. Reading and waiting together end at the query time limit
  /// (kQueryTimeLimitSeconds); past it the whole group is killed and the result is kTimedOut.
  virtual QueryRun run_query(const std::string& command,
                             const std::function<bool(const std::string&)>& on_line) = 0;

  /// The same for the opened tool with argv (argv[0] included), never through a shell.
  virtual QueryRun run_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                                  const std::function<bool(const std::string&)>& on_line) = 0;

  /// Runs the opened tool with argv (argv[0] included) in a child process that first writes
  /// echo to standard output, never through a shell, and ignores SIGINT, SIGQUIT, SIGHUP,
  /// SIGTERM and SIGPIPE (an interrupted EPROM write can leave an adapter unusable). No time
  /// limit. Returns the wait status, or -1 when no child could be created.
  virtual int run_tool(const ToolFile& tool, const std::vector<std::string>& argv,
                       const std::string& echo) = 0;
};

/// Files and directories, through descriptors. Each call fails with false (or -1) and the
/// errno in *err.
class Files {
 public:
  virtual ~Files() = default;
  /// Reads a whole file. False, with the open's errno in *err, when it cannot be opened.
  virtual bool read_file(const std::string& path, std::string* text, int* err) = 0;
  /// lstat(2): the path itself, a symbolic link not followed.
  virtual bool link_status(const std::string& path, struct stat* st, int* err) = 0;
  /// stat(2): what the path leads to, symbolic links followed.
  virtual bool path_status(const std::string& path, struct stat* st, int* err) = 0;
  virtual bool file_status(int fd, struct stat* st, int* err) = 0;
  /// readlink(2): the text a symbolic link holds.
  virtual bool read_link(const std::string& path, std::string* target, int* err) = 0;
  /// open(2); close-on-exec is added.
  virtual int open_file(const std::string& path, int flags, mode_t mode, int* err) = 0;
  /// Creates and opens (mode 0600) a new file from a name ending in "XXXXXX", writing the
  /// name it made back.
  virtual int create_unique_file(std::string* path, int* err) = 0;
  /// Reads up to size bytes: their number, 0 at the end, -1 on an error.
  virtual long read_some(int fd, char* buffer, size_t size, int* err) = 0;
  /// Clears O_NONBLOCK on fd, once it is known not to be a FIFO.
  virtual bool set_blocking(int fd, int* err) = 0;
  /// Moves back to the start of the file.
  virtual bool rewind_file(int fd, int* err) = 0;
  virtual bool write_all(int fd, std::string_view text, int* err) = 0;
  virtual bool sync_file(int fd, int* err) = 0;
  /// Cuts the file open on fd to length zero.
  virtual bool truncate_file(int fd, int* err) = 0;
  virtual bool set_file_mode(int fd, mode_t mode, int* err) = 0;
  virtual bool set_file_owner(int fd, uid_t uid, gid_t gid, int* err) = 0;
  virtual bool close_file(int fd, int* err) = 0;
  virtual bool rename_file(const std::string& from, const std::string& to, int* err) = 0;
  virtual void remove_file(const std::string& path) = 0;
  /// mkdir(2): a new directory with mode (less the creation mask).
  virtual bool make_directory(const std::string& path, mode_t mode, int* err) = 0;
  /// The file creation mask of the process, read without changing it.
  virtual mode_t creation_mask() = 0;
  /// Takes an exclusive, non-blocking lock on path (created 0644 if missing, never
  /// truncated, never through a symbolic link) and holds it until the process ends.
  /// Returns 0 when taken, else the errno of the failure (EWOULDBLOCK: held by another).
  virtual int lock_until_exit(const std::string& path) = 0;
  /// A buffered stream that appends to the open file fd (the event log), taking fd over;
  /// on failure fd is closed.
  virtual FILE* append_stream(int fd, int* err) = 0;
  /// Where the flash journal lives: kJournalDirectory on the real machine.
  virtual std::string journal_directory() = 0;
  /// Where the flash history lives: kHistoryFile on the real machine, its older part beside
  /// it with ".1" added.
  virtual std::string history_file() = 0;
  /// Where the public keys that bundles are signed with live: kKeysDirectory on the real
  /// machine.
  virtual std::string keys_directory() = 0;
  /// The names in a directory, "." and ".." left out, in no particular order.
  virtual bool list_directory(const std::string& path, std::vector<std::string>* names,
                              int* err) = 0;
};

/// The operator's terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  /// Flushes standard output, then reads one line of standard input, newline kept when
  /// present; of a line longer than 4096 characters the rest is read and dropped.
  /// False at end of input or on a read error.
  virtual bool read_line(std::string* line) = 0;
};

/// The clock, and the signals held back while an adapter is written.
class ClockAndSignals {
 public:
  virtual ~ClockAndSignals() = default;
  virtual time_t now() = 0;
  /// From here on SIGINT, SIGQUIT, SIGHUP and SIGTERM are remembered instead of acted on,
  /// and SIGPIPE is ignored...
  virtual void defer_signals() = 0;
  /// ... until this call, which restores their earlier handling and returns the first
  /// such signal that arrived meanwhile, or 0.
  virtual int stop_deferring_signals() = 0;
};

/// What the process is and where it runs: its user, environment, machine and syslog.
class System {
 public:
  virtual ~System() = default;
  /// The effective user ID zomek runs as.
  virtual uid_t user_id() = 0;
  /// An environment variable's value, or nothing when it is not set. The one way zomek
  /// reads its environment.
  virtual std::optional<std::string> environment(const char* name) = 0;
  /// The host's name, or empty when it cannot be read.
  virtual std::string host_name() = 0;
  /// The working directory's absolute path, or empty when it cannot be read.
  virtual std::string working_directory() = 0;
  /// Sends one record to syslog(3): ident "zomek", facility daemon, priority a LOG_ level.
  virtual void send_syslog(int priority, const std::string& text) = 0;
  /// Asks logind on the system bus for a "block" inhibitor of shutdown and sleep, held while
  /// the returned descriptor (close-on-exec) stays open. -1 with a sentence in *err when there
  /// is no system bus or no logind, or no answer within kInhibitTimeLimitSeconds.
  virtual int inhibit_shutdown(std::string* err) = 0;
};

/// The whole machine: each seam above, in one object that the real machine or a test's fake
/// provides.
class Host : public PciBus,
             public Processes,
             public Files,
             public Terminal,
             public ClockAndSignals,
             public System {};

/// The host every caller uses: the real machine unless a test put a fake in place.
Host& host();
/// Tests put a fake in place; nullptr restores the real machine.
void set_host(Host* fake);
/// The real machine, whichever host is in place (the fake hands descriptor files to it).
Host& real_host();
