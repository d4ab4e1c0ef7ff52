// A query is started as "/bin/sh -c COMMAND" (what popen did) with its standard output on a
// pipe, in a process group of its own so that everything it starts can be killed at once.
#include "common/timed_query.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {

// The fallback closes at most this many descriptors when the limit is unknown or huge.
constexpr long kMaxDescriptorsClosed = 1L << 20;

using Clock = std::chrono::steady_clock;

// In a child: closes every descriptor from first on, with nothing that allocates.
void close_descriptors_from(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  // Kernels before 5.9: every possible descriptor.
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > kMaxDescriptorsClosed) limit = kMaxDescriptorsClosed;
  for (long fd = first; fd < limit; ++fd) close(static_cast<int>(fd));
}

// A line longer than this is handed on in pieces, so a tool cannot grow one without end.
constexpr size_t kMaxQueryLine = size_t{1} << 20;

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for fd to become readable; false once the deadline has passed.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, milliseconds_left(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the read report it
  }
}

// Hands complete lines to on_line until the end of output or until it says stop. False when
// the deadline passed first.
bool read_lines(int fd, Clock::time_point deadline,
                const std::function<bool(const std::string&)>& on_line) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(fd, deadline)) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!pending.empty()) on_line(pending);  // a last line without its newline
      return true;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0, newline;
    while ((newline = pending.find('\n', start)) != std::string::npos) {
      if (!on_line(pending.substr(start, newline + 1 - start))) return true;
      start = newline + 1;
    }
    pending.erase(0, start);
    if (pending.size() >= kMaxQueryLine) {
      if (!on_line(pending)) return true;
      pending.clear();
    }
  }
}

// Waits for the child to end; false once the deadline has passed. A pidfd is polled where
// the kernel has them, else the child is looked at every few milliseconds.
bool wait_child(pid_t pid, Clock::time_point deadline) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool ended = wait_readable(pidfd, deadline);
    close(pidfd);
    if (!ended) return false;
  }
  int status;
  for (int pause_ms = 1;; pause_ms = pause_ms < 20 ? pause_ms * 2 : 20) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return true;
    if (milliseconds_left(deadline) == 0) return false;
    usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
}

// Starts "/bin/sh -c command" with its standard output on out, in a process group of its
// own, with SIGPIPE back at its default (zomek ignores it) and no descriptor above 2. The
// child is made without copying zomek's memory (posix_spawn): a query costs one exec, not a
// fork of the whole process first.
bool spawn_query(const std::string& command, int out, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  bool ready =
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &to_default) == 0;
  std::string shell_name = "sh", option = "-c", text = command;
  char* argv[] = {shell_name.data(), option.data(), text.data(), nullptr};
  bool started = ready && posix_spawn(pid, kShell, &actions, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

void kill_group(pid_t pid) {
  kill(-pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child of fork_tool_query, sharing zomek's memory until its exec: system calls only,
// nothing that allocates or writes to memory zomek uses.
[[noreturn]] void become_tool_query(const ToolFile& tool, char* const argv[], int out) {
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(out, STDOUT_FILENO) < 0) _exit(1);
  exec_tool_file(tool, argv);
}

// The opened tool with its standard output on out, in a process group of its own, with
// SIGPIPE at its default. It runs from its descriptor, which posix_spawn cannot exec, so it
// is started with vfork: no copy of zomek's memory for a child that execs at once.
bool fork_tool_query(const ToolFile& tool, const std::vector<std::string>& argv, int out,
                     pid_t* pid) {
  std::vector<char*> args;  // made before the vfork: the child allocates nothing
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = vfork();
  if (child == 0) become_tool_query(tool, args.data(), out);
  if (child < 0) return false;
  setpgid(child, child);  // in the parent too, so that the group exists before any kill
  *pid = child;
  return true;
}

// Reads the query's output from fds[0] (its other end already handed to pid) until the
// deadline; past it the group is killed.
QueryRun collect_query(int read_end, pid_t pid,
                       const std::function<bool(const std::string&)>& on_line, int seconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  bool in_time = read_lines(read_end, deadline, on_line);
  close(read_end);
  if (in_time && wait_child(pid, deadline)) return QueryRun::kRan;
  kill_group(pid);
  return QueryRun::kTimedOut;
}

}  // namespace

int query_time_limit_seconds(const std::optional<std::string>& value) {
  if (!value || value->empty()) return kQueryTimeLimitSeconds;
  const char* text = value->c_str();
  char* end = nullptr;
  long seconds = strtol(text, &end, 10);
  if (*end || seconds < 1 || seconds > kQueryTimeLimitSeconds) return kQueryTimeLimitSeconds;
  return static_cast<int>(seconds);
}

void close_descriptors_above_stderr() { close_descriptors_from(3); }

void exec_tool_file(const ToolFile& tool, char* const argv[]) {
  if (tool.fd < 0) _exit(1);
  if (tool.fd != kToolDescriptor && dup2(tool.fd, kToolDescriptor) < 0) _exit(1);
  close_descriptors_from(kToolDescriptor + 1);
  if (fcntl(kToolDescriptor, F_SETFD, tool.script ? 0 : FD_CLOEXEC) < 0) _exit(1);
  fexecve(kToolDescriptor, argv, environ);
  _exit(1);
}

QueryRun run_timed_query(const std::string& command,
                         const std::function<bool(const std::string&)>& on_line, int seconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return QueryRun::kNotStarted;
  pid_t pid = 0;
  bool started = spawn_query(command, fds[1], &pid);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return QueryRun::kNotStarted;
  }
  return collect_query(fds[0], pid, on_line, seconds);
}

QueryRun run_timed_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                              const std::function<bool(const std::string&)>& on_line, int seconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return QueryRun::kNotStarted;
  pid_t pid = 0;
  bool started = fork_tool_query(tool, argv, fds[1], &pid);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return QueryRun::kNotStarted;
  }
  return collect_query(fds[0], pid, on_line, seconds);
}
