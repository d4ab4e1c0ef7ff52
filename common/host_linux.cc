// The real machine: libpci, sysfs and other files, popen, fork and exec, standard input, the clock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>

extern "C" {
#include <pci/pci.h>
#include <systemd/sd-bus.h>
}

#include "common/host.h"
#include "common/output.h"
#include "common/run_time_library.h"
#include "common/syslog_sender.h"
#include "common/timed_query.h"

namespace {

// defer_signals and stop_deferring_signals index saved_actions by position in this array, so its
// order and its count of four must match saved_actions.
constexpr int kDeferredSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// Set only by the handler and read and cleared outside it; volatile sig_atomic_t makes that access
// well defined from a signal handler.
volatile sig_atomic_t pending_signal = 0;
// Far beyond any answer; the rest of a longer line is read and dropped.
constexpr size_t kMaxAnswerLine = 4096;
struct sigaction saved_actions[4];
struct sigaction saved_pipe_action;

// Keeps the first signal only: a SIGTERM that follows a SIGINT leaves SIGINT reported.
void remember_signal(int signo) {
  if (!pending_signal) pending_signal = signo;
}

struct PciAccessDeleter {
  void operator()(pci_access* a) const { pci_cleanup(a); }
};
using PciAccess = std::unique_ptr<pci_access, PciAccessDeleter>;

struct DirDeleter {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The "Umask:" line of /proc/self/status; umask(2) itself cannot read without setting.
bool read_umask(mode_t* mask) {
  // Scans the lines until one parses as "Umask: %o", then keeps only the permission bits. Example:
  // "Umask:\t0022" yields 022.
  FILE* status = fopen("/proc/self/status", "re");
  if (!status) return false;
  char line[256];
  bool found = false;
  unsigned value = 0;
  while (!found && fgets(line, sizeof line, status)) found = sscanf(line, "Umask: %o", &value) == 1;
  fclose(status);
  *mask = static_cast<mode_t>(value & 0777);
  return found;
}

bool fails(int* err) {
  *err = errno;
  return false;
}

class LinuxHost : public Host {
 public:
  // The bus is scanned once per process; later calls walk the device list that libpci keeps,
  // filling identity, bases and class for each function.
  std::vector<PciFunction> pci_functions() override {
    pci_access* a = pci();
    if (!scanned_) {
      pci_scan_bus(a);
      scanned_ = true;
    }
    std::vector<PciFunction> found;
    for (pci_dev* d = a->devices; d; d = d->next) {
      pci_fill_info(d, PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_CLASS);
      found.push_back(
          {d->domain, d->bus, d->dev, d->func, d->vendor_id, d->device_id, d->device_class});
    }
    return found;
  }

  // The ID database (about 2 MiB of heap with Debian's pci.ids) is freed after each lookup,
  // before the catalogue is parsed into that heap; each vendor's name is kept, so a run with
  // any number of adapters loads the database once per distinct vendor, once in practice.
  std::string pci_vendor_name(uint16_t vendor_id, uint16_t device_id) override {
    // Results are cached per vendor, empty ones included, so each vendor costs at most one
    // database load.
    auto known = vendor_names_.find(vendor_id);
    if (known != vendor_names_.end()) return known->second;
    char name[1024] = "";
    const char* text =
        pci_lookup_name(pci(), name, sizeof name, PCI_LOOKUP_VENDOR, vendor_id, device_id);
    pci_free_name_list(pci());
    // A null result from libpci is stored and returned as an empty name.
    return vendor_names_[vendor_id] = text ? text : "";
  }

  bool read_file(const std::string& path, std::string* text, int* err) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *err = errno;
      return false;
    }
    text->clear();
    char buf[4096];
    ssize_t n;
    // A read interrupted by a signal is retried; reading stops at end of file.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text->append(buf, n);
    close(fd);
    return true;
  }

  bool is_executable(const std::string& path) override {
    struct stat st;
    // Only regular files qualify, so a directory with execute bits does not count; access(2)
    // checks against the real user ID.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  }

  QueryRun run_query(const std::string& command,
                     const std::function<bool(const std::string&)>& on_line) override {
    // zomek's own output and every C stdio stream are flushed before the child starts, so text
    // buffered in this process is neither written twice by the forked child nor shown after the
    // child's output.
    output().flush();
    fflush(nullptr);
    // The time limit is worked out again on each call from kQueryTimeoutVariable, through
    // query_time_limit_seconds.
    return run_timed_query(command, on_line,
                           query_time_limit_seconds(environment(kQueryTimeoutVariable)));
  }

  QueryRun run_tool_query(const ToolFile& tool, const std::vector<std::string>& argv,
                          const std::function<bool(const std::string&)>& on_line) override {
    output().flush();
    fflush(nullptr);
    return run_timed_tool_query(tool, argv, on_line,
                                query_time_limit_seconds(environment(kQueryTimeoutVariable)));
  }

  int run_tool(const ToolFile& tool, const std::vector<std::string>& argv,
               const std::string& echo) override {
    output().flush();
    fflush(nullptr);
    // The argument vector is built before the fork and points into argv's strings, which outlive
    // the exec; it ends with the null pointer that exec expects.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // Ignored dispositions survive exec, so the tool itself starts with these signals ignored.
      for (int signo : kDeferredSignals) signal(signo, SIG_IGN);
      signal(SIGPIPE, SIG_IGN);  // a closed standard output gives write errors, not a death
      // The echo is written and flushed before the exec, so it comes before any output of the
      // tool.
      fputs(echo.c_str(), stdout);
      fflush(stdout);
      exec_tool_file(tool, args.data());
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure returns -1, the same result as
    // when no child could be made.
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return status;
  }

  bool read_line(std::string* line) override {
    output().flush();
    // The result is rebuilt from nothing. Bytes beyond kMaxAnswerLine are still read up to the
    // newline but not stored, so a 5000-character line gives its first 4096 characters without the
    // newline. A last line without a newline still counts; false comes only when nothing at all
    // was read.
    line->clear();
    int c;
    bool any = false;
    while ((c = getc(stdin)) != EOF) {
      any = true;
      if (line->size() < kMaxAnswerLine) line->push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    return any;
  }

  time_t now() override { return time(nullptr); }

  void defer_signals() override {
    // Cleared before the handlers go in, so a signal left from an earlier deferral is not
    // reported.
    pending_signal = 0;
    struct sigaction action = {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    // The earlier actions are saved for stop_deferring_signals. Calls must pair, one stop after
    // each defer, because a second defer would overwrite the saved actions.
    for (int i = 0; i < 4; ++i) sigaction(kDeferredSignals[i], &action, &saved_actions[i]);
    // While an adapter is written, a closed standard output must not end zomek between its
    // two writes: writes to it fail instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved_pipe_action);
  }

  int stop_deferring_signals() override {
    // Handlers are restored first; only then is the remembered signal read and cleared, and the
    // caller decides what to do with it.
    for (int i = 0; i < 4; ++i) sigaction(kDeferredSignals[i], &saved_actions[i], nullptr);
    sigaction(SIGPIPE, &saved_pipe_action, nullptr);
    int signo = pending_signal;
    pending_signal = 0;
    return signo;
  }

  // The descriptor stays open, and is inherited by the EPROM tool on purpose: a tool left
  // writing after zomek itself was killed still keeps the next flashing run out.
  int lock_until_exit(const std::string& path) override {
    // O_NOFOLLOW fails on a symbolic link, and leaving out O_TRUNC keeps any contents. Leaving out
    // O_CLOEXEC lets the EPROM tool inherit the descriptor, and with it the flock, which belongs
    // to the open file description.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    int err = errno;
    // On failure the descriptor is closed and its errno returned; EWOULDBLOCK means another
    // process holds the lock.
    close(fd);
    return err;
  }

  bool link_status(const std::string& path, struct stat* st, int* err) override {
    // The "|| fails(err)" form stores errno in *err and returns false whenever the call fails.
    return lstat(path.c_str(), st) == 0 || fails(err);
  }

  bool path_status(const std::string& path, struct stat* st, int* err) override {
    return stat(path.c_str(), st) == 0 || fails(err);
  }

  bool file_status(int fd, struct stat* st, int* err) override {
    return fstat(fd, st) == 0 || fails(err);
  }

  bool read_link(const std::string& path, std::string* target, int* err) override {
    char buffer[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return fails(err);
    // A result that fills the whole buffer may have been cut short, so it is reported as
    // ENAMETOOLONG. readlink adds no terminating null, so the text is taken by length.
    if (static_cast<size_t>(n) == sizeof buffer) {
      *err = ENAMETOOLONG;
      return false;
    }
    target->assign(buffer, static_cast<size_t>(n));
    return true;
  }

  bool set_blocking(int fd, int* err) override {
    int flags = fcntl(fd, F_GETFL);
    return (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) || fails(err);
  }

  int open_file(const std::string& path, int flags, mode_t mode, int* err) override {
    // Every descriptor opened here is close-on-exec, so none leaks into queries or the tool.
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) *err = errno;
    return fd;
  }

  int create_unique_file(std::string* path, int* err) override {
    // mkostemp replaces the trailing XXXXXX in path's own buffer, so *path ends up holding the
    // name that was made.
    int fd = mkostemp(path->data(), O_CLOEXEC);
    if (fd < 0) *err = errno;
    return fd;
  }

  long read_some(int fd, char* buffer, size_t size, int* err) override {
    ssize_t n;
    do n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) *err = errno;
    return n;
  }

  bool rewind_file(int fd, int* err) override { return lseek(fd, 0, SEEK_SET) == 0 || fails(err); }

  bool write_all(int fd, std::string_view text, int* err) override {
    while (!text.empty()) {
      // A partial write carries on from where it stopped; an interrupted write is retried.
      ssize_t n = write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fails(err);
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool sync_file(int fd, int* err) override { return fsync(fd) == 0 || fails(err); }

  bool truncate_file(int fd, int* err) override { return ftruncate(fd, 0) == 0 || fails(err); }

  bool set_file_mode(int fd, mode_t mode, int* err) override {
    return fchmod(fd, mode) == 0 || fails(err);
  }

  bool set_file_owner(int fd, uid_t uid, gid_t gid, int* err) override {
    return fchown(fd, uid, gid) == 0 || fails(err);
  }

  bool close_file(int fd, int* err) override { return close(fd) == 0 || fails(err); }

  bool rename_file(const std::string& from, const std::string& to, int* err) override {
    return rename(from.c_str(), to.c_str()) == 0 || fails(err);
  }

  void remove_file(const std::string& path) override { unlink(path.c_str()); }

  bool make_directory(const std::string& path, mode_t mode, int* err) override {
    return mkdir(path.c_str(), mode) == 0 || fails(err);
  }

  uid_t user_id() override { return geteuid(); }

  std::optional<std::string> environment(const char* name) override {
    const char* value = getenv(name);
    if (!value) return std::nullopt;
    return value;
  }

  mode_t creation_mask() override {
    mode_t mask = 0;
    if (read_umask(&mask)) return mask;
    mask = umask(0);  // without /proc: set and restore at once (one thread)
    umask(mask);
    return mask;
  }

  std::string journal_directory() override { return kJournalDirectory; }
  std::string history_file() override { return kHistoryFile; }

  std::string keys_directory() override { return kKeysDirectory; }

  bool list_directory(const std::string& path, std::vector<std::string>* names, int* err) override {
    std::unique_ptr<DIR, DirDeleter> dir(opendir(path.c_str()));
    if (!dir) return fails(err);
    names->clear();
    // errno is zeroed so that a null from readdir can be told apart: end of directory leaves errno
    // at 0, while an error sets it.
    errno = 0;
    while (const struct dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(std::move(name));
    }
    return errno == 0 || fails(err);
  }

  // The descriptor may have been opened without blocking (so that a FIFO is never waited
  // on); the stream writes blocking.
  FILE* append_stream(int fd, int* err) override {
    FILE* f = nullptr;
    // Blocking is restored before fdopen; if either step fails, fd is closed here, as the
    // interface promises.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) f = fdopen(fd, "a");
    if (f) return f;
    *err = errno;
    close(fd);
    return nullptr;
  }

  void send_syslog(int priority, const std::string& text) override { syslog_.send(priority, text); }

  int inhibit_shutdown(std::string* err) override;

  std::string host_name() override {
    char name[HOST_NAME_MAX + 1] = "";
    // One byte of the zeroed buffer is held back, so the name always ends in a null even when
    // gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

  std::string working_directory() override {
    // getcwd with a null buffer and size 0 allocates the path, which free releases.
    std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), free);
    return path ? path.get() : "";
  }

 private:
  // One access for the whole run, opened at first use.
  pci_access* pci() {
    // Allocated and initialised once; pci_cleanup runs through PciAccessDeleter when the host
    // object is destroyed.
    if (!pci_) {
      pci_.reset(pci_alloc());
      pci_init(pci_.get());
    }
    return pci_.get();
  }

  PciAccess pci_;
  SyslogSender syslog_;
  bool scanned_ = false;
  std::map<uint16_t, std::string> vendor_names_;
};

// sd-bus, loaded at the first flash: only writing runs ask logind for an inhibitor.
struct Libsystemd {
  // Each member has the exact type of its sd-bus declaration and is filled by symbol name at run
  // time, so zomek does not link against libsystemd.
  decltype(&::sd_bus_call_method) sd_bus_call_method;
  decltype(&::sd_bus_error_free) sd_bus_error_free;
  decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref;
  decltype(&::sd_bus_message_read) sd_bus_message_read;
  decltype(&::sd_bus_message_unref) sd_bus_message_unref;
  decltype(&::sd_bus_open_system) sd_bus_open_system;
  decltype(&::sd_bus_set_method_call_timeout) sd_bus_set_method_call_timeout;
};

// Turns the name into the symbol string to look up and binds it into the member of the same name.
#define ZOMEK_BIND(name) library.bind(#name, &loaded->name)

bool bind_all(RunTimeLibrary& library, Libsystemd* loaded) {
  // && stops at the first symbol that cannot be bound, which makes the whole load fail.
  return ZOMEK_BIND(sd_bus_call_method) && ZOMEK_BIND(sd_bus_error_free) &&
         ZOMEK_BIND(sd_bus_flush_close_unref) && ZOMEK_BIND(sd_bus_message_read) &&
         ZOMEK_BIND(sd_bus_message_unref) && ZOMEK_BIND(sd_bus_open_system) &&
         ZOMEK_BIND(sd_bus_set_method_call_timeout);
}

#undef ZOMEK_BIND

// libsystemd, or nullptr with the reason.
const Libsystemd* libsystemd(std::string* err) {
  // Function-local statics: the library is opened and bound on the first call only, and later
  // calls reuse that outcome, failure and its message included.
  static RunTimeLibrary library("libsystemd.so.0");
  static Libsystemd loaded;
  static const bool bound = bind_all(library, &loaded);
  if (!bound) *err = library.error();
  return bound ? &loaded : nullptr;
}

int LinuxHost::inhibit_shutdown(std::string* err) {
  const Libsystemd* systemd = libsystemd(err);
  if (!systemd) return -1;
  sd_bus* opened = nullptr;
  int r = systemd->sd_bus_open_system(&opened);
  // The bus is owned from the start, so every return below flushes and closes it.
  std::unique_ptr<sd_bus, decltype(systemd->sd_bus_flush_close_unref)> bus(
      opened, systemd->sd_bus_flush_close_unref);
  if (r < 0) {
    *err = std::string("no system bus: ") + strerror(-r);
    return -1;
  }
  // The timeout is given in microseconds: 5 seconds becomes 5000000.
  systemd->sd_bus_set_method_call_timeout(bus.get(), uint64_t{kInhibitTimeLimitSeconds} * 1000000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* answered = nullptr;
  // logind's Inhibit takes what to inhibit, who asks, why, and the mode, and answers with a
  // descriptor that holds the inhibitor while it stays open.
  r = systemd->sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Inhibit", &error, &answered,
                                  "ssss", "shutdown:sleep", "zomek", "writing adapter firmware",
                                  "block");
  std::unique_ptr<sd_bus_message, decltype(systemd->sd_bus_message_unref)> reply(
      answered, systemd->sd_bus_message_unref);
  // Prefers the bus error's own message and falls back to strerror of the negated return; the
  // error is freed before returning.
  if (r < 0) {
    *err = std::string("logind refused or did not answer: ") +
           (error.message ? error.message : strerror(-r));
    systemd->sd_bus_error_free(&error);
    return -1;
  }
  int fd = -1;
  r = systemd->sd_bus_message_read(reply.get(), "h", &fd);
  // The descriptor belongs to the message: keep a copy of our own.
  int held = r < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (held < 0) *err = "logind's answer held no descriptor";
  return held;
}

// current points at this object unless set_host has put a fake in place.
LinuxHost real_host_object;
Host* current = &real_host_object;

}  // namespace

Host& host() { return *current; }

// Ignores current, so a fake can pass calls through to the real machine.
Host& real_host() { return real_host_object; }

void set_host(Host* fake) { current = fake ? fake : &real_host_object; }
