// Version query and write runs of the simulated EPROM tool, with their injected faults.
#include "eprom_commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "eprom_faults.h"
#include "eprom_host.h"
#include "eprom_image.h"

namespace eprom_sim {
namespace {

// Usage errors and refused requests share status 2; a busy adapter gives 3, and a bad fault file,
// a missing adapter or an unreadable EPROM give 1.
constexpr int kUsage = 2;
constexpr int kRefused = 2;
constexpr int kBusy = 3;
constexpr int kBroken = 1;

// Each run leaves one line in the runs record: the outcome first, then every argument.
void record_run(const std::vector<std::string>& argv, const std::string& outcome) {
  std::vector<std::string> fields{outcome};
  fields.insert(fields.end(), argv.begin(), argv.end());
  append_record("runs", fields);
}

// Every refusal reaches stderr and is also recorded with its status, so the record shows why a run
// ended without its output.
int refuse(const std::vector<std::string>& argv, const std::string& reason, int status) {
  std::fprintf(stderr, "hfi1_eprom: %s\n", reason.c_str());
  record_run(argv, "refused " + std::to_string(status) + ": " + reason);
  return status;
}

std::optional<Faults> load_faults(std::string_view step, std::string_view bus_id,
                                  std::string* err) {
  // A missing fault file reads as empty text, which yields the default faults.
  auto text = read_small_file(state_file("faults"), 1 << 16);
  return faults_for(text.value_or(""), step, bus_id, err);
}

void sleep_marked(double seconds, const std::string& what) {
  // The marker is written under a temporary name and renamed into place, so a reader of sleeping
  // never sees a half-written record; it is removed only after the sleep, so a run killed
  // meanwhile leaves it behind.
  append_record("sleeping.new", {std::to_string(getpid()), what});
  std::rename(state_file("sleeping.new").c_str(), state_file("sleeping").c_str());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::remove(state_file("sleeping").c_str());
}

[[noreturn]] void die_by(int sig) {
  // stdio is flushed first so what the run printed survives; the default action is restored and
  // the signal unblocked so raise kills the process by that signal, and _exit(128 + sig) is
  // reached only if it does not.
  std::fflush(nullptr);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// The descriptors open in this process, as /proc/self/fd lists them (its own listing left out).
std::vector<std::string> open_descriptors() {
  std::vector<std::string> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return {"unlistable"};
  // The dot entries and the descriptor of this very listing are skipped.
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir))
      fds.emplace_back(entry->d_name);
  closedir(dir);
  // Numeric order, not text order: 10 sorts after 2.
  std::sort(fds.begin(), fds.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  return fds;
}

// Before the run opens anything of its own (the adapter's lock).
void record_descriptors(const Faults& f, const std::string& what) {
  // Runs before lock_adapter opens the lock file, so the list shows what the process held before
  // the run's own opens.
  if (!f.list_descriptors) return;
  std::vector<std::string> fields{what};
  for (const std::string& fd : open_descriptors()) fields.push_back(fd);
  append_record("descriptors", fields);
}

// What a swapped-in tool does when run: records a run "swapped" and exits 0, writing nothing.
void swap_tool(const Faults& f) {
  if (!f.swap_tool) return;
  // The path is relative to the working directory; the script is written beside it and renamed
  // over it, so the tool path never holds a half-written script, and %% leaves a literal %s for
  // the shell's printf.
  const char kTool[] = "./nic_fw/hfi1_eprom";
  std::string staged = std::string(kTool) + ".swap";
  FILE* out = std::fopen(staged.c_str(), "w");
  if (!out) return;
  std::fprintf(out, "#!/bin/sh\nprintf 'swapped\\t%%s\\n' \"$*\" >> '%s'\n",
               state_file("runs").c_str());
  std::fclose(out);
  chmod(staged.c_str(), 0755);
  std::rename(staged.c_str(), kTool);
}

// Applies the sleep, signal and exit faults; returns the status to end with, if any.
std::optional<int> injected_end(const Faults& f, const std::vector<std::string>& argv,
                                const std::string& what) {
  // The sleep comes first, then a signal, which never returns, then a non-zero exit; an exit fault
  // of 0 lets the run carry on.
  if (f.sleep_seconds > 0) sleep_marked(f.sleep_seconds, what);
  if (f.signal) {
    record_run(argv, "signal " + std::to_string(*f.signal));
    die_by(*f.signal);
  }
  if (f.exit_status && *f.exit_status != 0) {
    std::fprintf(stderr, "hfi1_eprom: operation failed (injected fault)\n");
    record_run(argv, "exit " + std::to_string(*f.exit_status));
    return *f.exit_status;
  }
  return std::nullopt;
}

std::optional<Image> eprom_image(const std::string& bus_id, ImageKind kind) {
  std::string err;
  auto text = read_small_file(eprom_file(bus_id, kind), kMaxImageBytes);
  // A missing or unparsable image yields nothing, and the parse message is dropped.
  return text ? parse_image(*text, &err) : std::nullopt;
}

// Writes three fixed chunks to stdout in place of the banner, the middle one 700 '#' characters
// with no newline of its own.
void print_garbage() {
  std::fputs("\x01\x02\xff\xfe eprom ?? \x7f\n%s%n%x\nversion 0.0.0.0\n", stdout);
  std::fputs(std::string(700, '#').c_str(), stdout);
  std::fputs("\n\xc3\x28\xa0\xa1 \x1b[2J\nLOADER_FILE=", stdout);
}

void print_banner(VersionOutput mode, const std::string& device, const std::string& loader,
                  const std::string& platform) {
  // kNoLoaderLine prints no loader line at all and kEmptyVersion prints none for it; the platform
  // line appears in every mode but garbage.
  if (mode == VersionOutput::kGarbage) return print_garbage();
  std::printf("hfi1_eprom 1.4.0 (zomek simulated EPROM tool)\n");
  if (device.empty())
    std::printf("Using the first HFI found.\n");
  else
    std::printf("Using device %s\n", device.c_str());
  if (mode == VersionOutput::kNormal) std::printf("loader file version: %s\n", loader.c_str());
  if (mode == VersionOutput::kEmptyVersion) std::printf("loader file version: none\n");
  std::printf("platform config version: %s\n", platform.c_str());
}

}  // namespace

int reject_usage(const std::vector<std::string>& argv, const std::string& why) {
  std::fprintf(stderr,
               "usage: hfi1_eprom [-d DEVICE] -V\n"
               "       hfi1_eprom -y [-S] -d DEVICE -w (-o LOADER_IMAGE | -b PLATFORM_IMAGE)\n");
  return refuse(argv, why, kUsage);
}

int run_version_query(const std::string& device, const std::vector<std::string>& argv) {
  std::string err;
  std::optional<std::string> bus_id;
  // A named device is resolved first, so a bad path is refused with 2 before the fault file is
  // read.
  if (!device.empty()) {
    bus_id = adapter_of_device(device, &err);
    if (!bus_id) return refuse(argv, err, kRefused);
  }
  // Without a device the bus id is "*", which matches only fault lines written for every device.
  auto faults = load_faults("-V", bus_id.value_or("*"), &err);
  if (!faults) return refuse(argv, err, kBroken);
  record_descriptors(*faults, "-V " + (device.empty() ? "*" : *bus_id));
  swap_tool(*faults);
  if (!bus_id) bus_id = first_adapter();
  if (!bus_id) return refuse(argv, "no HFI adapter found", kBroken);
  auto loader = eprom_image(*bus_id, ImageKind::kLoader);
  auto platform = eprom_image(*bus_id, ImageKind::kPlatform);
  if (!loader) return refuse(argv, "EPROM of HFI " + *bus_id + " is unreadable", kBroken);
  // A missing platform image prints as none; the banner is out before any injected fault ends the
  // run.
  print_banner(faults->output, device, loader->version, platform ? platform->version : "none");
  if (auto status = injected_end(*faults, argv, "-V " + (device.empty() ? "*" : *bus_id)))
    return *status;
  record_run(argv, "ok");
  return 0;
}

int run_write(const WriteRequest& req, const std::vector<std::string>& argv) {
  std::string err;
  auto bus_id = adapter_of_device(req.device, &err);
  if (!bus_id) return refuse(argv, err, kRefused);
  auto text = read_small_file(req.image, kMaxImageBytes);
  if (!text) return refuse(argv, "cannot read image file " + req.image, kRefused);
  auto image = parse_image(*text, &err);
  if (!image) return refuse(argv, req.image + ": " + err, kRefused);
  // Any step other than -o asks for a platform image; an image of the wrong kind is refused before
  // faults or the lock are touched.
  ImageKind wanted = req.step == "-o" ? ImageKind::kLoader : ImageKind::kPlatform;
  if (image->kind != wanted)
    return refuse(argv,
                  req.image + ": a " + std::string(kind_name(image->kind)) +
                      " image cannot be written with " + req.step,
                  kRefused);
  auto faults = load_faults(req.step, *bus_id, &err);
  if (!faults) return refuse(argv, err, kBroken);
  record_descriptors(*faults, req.step + " " + *bus_id);
  swap_tool(*faults);
  // The lock is taken after the fault file is read; a second writer on the same adapter is refused
  // at once with 3 instead of waiting.
  if (!lock_adapter(*bus_id))
    return refuse(argv, "device " + *bus_id + " is busy: another write is in progress", kBusy);

  std::string part(kind_name(wanted));
  std::printf("Opening %s\n", req.device.c_str());
  std::printf("Image %s: %s version %s\n", req.image.c_str(), part.c_str(), image->version.c_str());
  std::printf("Erasing %s partition... done\n", part.c_str());
  // The flush puts the erase line out before an injected sleep, signal or exit, so an interrupted
  // write still shows it.
  std::fflush(stdout);
  if (auto status = injected_end(*faults, argv, req.step + " " + *bus_id)) return *status;
  // With store none the image is never written, yet the run prints the same success lines, skips
  // the writes record and records lost.
  bool keep = faults->store;
  if (keep && !store_image(*bus_id, wanted, *text))
    return refuse(argv, "cannot store the image in the simulated EPROM", kBroken);
  std::printf("Writing %s partition... 100%%\n", part.c_str());
  std::printf("Verifying %s partition... done\n", part.c_str());
  if (keep) append_record("writes", {*bus_id, req.step, req.image, image->version});
  record_run(argv, keep ? "ok" : "lost");
  return 0;
}

}  // namespace eprom_sim
