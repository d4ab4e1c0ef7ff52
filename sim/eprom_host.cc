// Access to the fake PCI tree and the simulator's state files below it.
#include "eprom_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace eprom_sim {
namespace {

using Address = std::tuple<unsigned long, unsigned, unsigned, unsigned>;

// The whole text must be domain:bus:dev.fn in hex, with %n proving nothing trails: "0000:3b:00.0"
// gives (0, 0x3b, 0, 0), and the tuple compares field by field, which orders adapters by address.
std::optional<Address> parse_bus_id(const std::string& s) {
  unsigned long domain = 0;
  unsigned bus = 0, dev = 0, fn = 0;
  int used = 0;
  if (s.size() > 20 ||
      std::sscanf(s.c_str(), "%lx:%x:%x.%x%n", &domain, &bus, &dev, &fn, &used) != 4 ||
      used != static_cast<int>(s.size()))
    return std::nullopt;
  return Address{domain, bus, dev, fn};
}

std::string devices_dir() { return std::string(kPciRoot) + "/devices"; }

bool fabric_class(const std::string& bus_id) {
  auto text = read_small_file(devices_dir() + "/" + bus_id + "/class", 64);
  // The hex class value loses its low byte before the comparison, so "0x020800" passes; a missing
  // file fails.
  return text && std::strtoul(text->c_str(), nullptr, 16) >> 8 == 0x0208;
}

bool has_eprom(const std::string& bus_id) {
  std::error_code ec;
  // The loader image alone decides whether an adapter has an EPROM.
  return fs::is_regular_file(eprom_file(bus_id, ImageKind::kLoader), ec);
}

std::string escape(std::string_view field) {
  std::string out;
  for (char c : field) {
    // Backslash, tab and newline are escaped so each record stays one line of tab-separated
    // fields.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

bool host_in_place() {
  std::error_code ec;
  return fs::is_regular_file(std::string(kPciRoot) + "/" + std::string(kMarker), ec);
}

std::optional<std::string> first_adapter() {
  std::optional<std::pair<Address, std::string>> best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(devices_dir(), ec)) {
    std::string name = entry.path().filename();
    auto addr = parse_bus_id(name);
    if (!addr || !fabric_class(name) || !has_eprom(name)) continue;
    // The lowest address wins, whatever order the directory lists entries in; an unreadable
    // directory leaves best empty.
    if (!best || *addr < best->first) best = {{*addr, name}};
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::optional<std::string> adapter_of_device(std::string_view device, std::string* err) {
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(device), ec);
  if (ec) {
    *err = "cannot open device " + std::string(device) + ": " + ec.message();
    return std::nullopt;
  }
  // Comparing with the canonical form refuses relative paths, symlinks and dot segments.
  if (real.string() != device) {
    *err = "device path is not canonical: " + std::string(device);
    return std::nullopt;
  }
  fs::path devices = fs::canonical(devices_dir(), ec);
  std::string bus_id = real.parent_path().filename();
  // The device must be devices/BUS/resource0 under the canonical devices directory:
  // .../devices/0000:3b:00.0/resource0 gives the bus id 0000:3b:00.0.
  if (ec || real.filename() != "resource0" || real.parent_path().parent_path() != devices ||
      !parse_bus_id(bus_id) || !fs::is_regular_file(real, ec)) {
    *err = "not a PCI resource0 file of this host: " + real.string();
    return std::nullopt;
  }
  if (!has_eprom(bus_id)) {
    *err = "no HFI EPROM behind device " + bus_id;
    return std::nullopt;
  }
  return bus_id;
}

std::optional<std::string> read_small_file(const std::string& path, size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than limit is read, so a result longer than limit shows the file exceeded it;
  // the string is then cut to what was read.
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string state_file(std::string_view name) {
  return std::string(kPciRoot) + "/sim/" + std::string(name);
}

std::string eprom_file(const std::string& bus_id, ImageKind kind) {
  return state_file("eprom/" + bus_id + "/" + std::string(kind_name(kind)));
}

bool store_image(const std::string& bus_id, ImageKind kind, const std::string& text) {
  std::string path = eprom_file(bus_id, kind);
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void append_record(std::string_view name, const std::vector<std::string>& fields) {
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line += '\t';
    line += escape(f);
  }
  line += '\n';
  // Each record is a single write on an O_APPEND descriptor; a file that cannot be opened loses
  // the record silently.
  int fd = ::open(state_file(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

bool lock_adapter(const std::string& bus_id) {
  // LOCK_NB makes a held lock fail at once instead of waiting; O_CLOEXEC keeps a child process
  // from inheriting the descriptor.
  int fd =
      ::open(state_file("eprom/" + bus_id + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // held until the process ends
}

}  // namespace eprom_sim
