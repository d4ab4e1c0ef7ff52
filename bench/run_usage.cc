// Runs one command and writes what it cost: wall time, the command's own CPU time, the CPU time
// of the children it waited for, and the peak resident size of the run.
//
// usage: run_usage OUT CMD [ARG...]
// OUT gets one JSON object: {"wall": s, "cpu": s, "own_cpu": s, "children_cpu": s,
//                            "maxrss_kib": n, "status": exit code or -signal}
//
// A small process of its own, not the Python timer, forks the command: at exec the kernel keeps
// the old image's peak as the new one's floor, so a command started by a large process reports
// that process's peak. The command's own CPU time is read from /proc/PID/schedstat while it is a
// zombie (waitid with WNOWAIT), in nanoseconds; wait4 then gives the CPU time of the command and
// its waited-for children together, so the children's share is the difference. schedstat counts
// one thread, so this holds for single-threaded commands such as zomek.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The first field of /proc/PID/schedstat: time spent on the CPU, in nanoseconds; -1 if unread.
double own_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(in >> ns)) return -1;
  return static_cast<double>(ns) / 1e9;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: run_usage OUT CMD [ARG...]\n", stderr);
    return 2;
  }
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("run_usage: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("run_usage: exec");
    _exit(127);
  }
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const double own = own_cpu(pid);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("run_usage: wait4");
      return 1;
    }
  }
  const double wall = now() - start;
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // wait4 counts whole microseconds, schedstat nanoseconds: without children the difference
  // can come out a hair below zero.
  const double children = own < 0 ? -1.0 : std::max(0.0, cpu - own);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("run_usage: output");
    return 1;
  }
  std::fprintf(out,
               "{\"wall\": %.6f, \"cpu\": %.6f, \"own_cpu\": %.6f, \"children_cpu\": %.6f, "
               "\"maxrss_kib\": %ld, \"status\": %d}\n",
               wall, cpu, own, children, usage.ru_maxrss, exit_code(status));
  return std::fclose(out) == 0 ? 0 : 1;
}
