// PCI enumeration, sysfs identifiers, and the EPROM tool and lspci queries.
#include "common/common_utilities.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>

#include "common/format.h"
#include "common/host.h"

namespace {

const char* const kSysfsDevices = "/sys/bus/pci/devices";
constexpr size_t kMaxVersionText = 49;

std::string bus_id_text(const PciFunction& f) {
  return strformat("%04x:%02x:%02x.%d", f.domain, f.bus, f.dev, f.func);
}

auto address_of(const PciFunction& f) { return std::tie(f.domain, f.bus, f.dev, f.func); }

bool same_device(const PciFunction& a, const PciFunction& b) {
  return a.domain == b.domain && a.bus == b.bus && a.dev == b.dev;
}

// Parses a hexadecimal field of at most max_digits digits into *value, within limit.
bool parse_hex_field(std::string_view text, size_t max_digits, long limit, int* value) {
  if (text.empty() || text.size() > max_digits) return false;
  long v = 0;
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + (isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
  }
  if (v > limit) return false;
  *value = static_cast<int>(v);
  return true;
}

bool is_open_field(std::string_view text) { return text.empty() || text == "*"; }

bool contains_ignoring_case(std::string_view text, std::string_view key) {
  if (key.size() > text.size()) return false;
  for (size_t i = 0; i + key.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, key.data(), key.size()) == 0) return true;
  return false;
}

}  // namespace

const char* pci_filter_parse_pciid(PciAddressFilter* f, std::string_view str) {
  size_t first_colon = str.find(':');
  size_t second_colon =
      first_colon == std::string_view::npos ? first_colon : str.find(':', first_colon + 1);
  size_t last_colon = str.rfind(':');
  size_t dot = str.find('.');
  if (second_colon == std::string_view::npos || dot == std::string_view::npos || dot < last_colon)
    return "Invalid input. Either colon or dot missing!";

  std::string_view domain = str.substr(0, first_colon);
  std::string_view bus = str.substr(first_colon + 1, second_colon - first_colon - 1);
  std::string_view slot = str.substr(last_colon + 1, dot - last_colon - 1);
  std::string_view func = str.substr(dot + 1);
  if (!is_open_field(domain) && !parse_hex_field(domain, 8, 0x7fffffff, &f->domain))
    return "Invalid domain number";
  if (!is_open_field(bus) && !parse_hex_field(bus, 2, 0xff, &f->bus)) return "Invalid bus number";
  if (!is_open_field(slot) && !parse_hex_field(slot, 2, 0x1f, &f->slot))
    return "Invalid slot number";
  if (!is_open_field(func) && !parse_hex_field(func, 1, 7, &f->func))
    return "Invalid function number";
  return nullptr;
}

int get_interface_list(std::vector<std::string>* bus_ids, std::vector<std::string>* vendor_names,
                       const int* pmatch_pattern, int* pif_count) {
  bus_ids->clear();
  vendor_names->clear();
  *pif_count = 0;
  std::vector<PciFunction> matching;
  for (const PciFunction& f : host().pci_functions())
    if (f.device_class == pmatch_pattern[0]) matching.push_back(f);
  std::stable_sort(matching.begin(), matching.end(),
                   [](const auto& a, const auto& b) { return address_of(a) < address_of(b); });

  const PciFunction* last_taken = nullptr;
  for (const PciFunction& f : matching) {
    if (last_taken && same_device(f, *last_taken)) continue;
    last_taken = &f;
    std::string bus_id = bus_id_text(f);
    PciAddressFilter filter;
    if (pci_filter_parse_pciid(&filter, bus_id)) continue;
    bus_ids->push_back(bus_id);
    vendor_names->push_back(host().pci_vendor_name(f.vendor_id, f.device_id));
  }
  *pif_count = static_cast<int>(bus_ids->size());
  if (*pif_count > 0) return 0;
  fputs("NO Interface Found\n", stdout);
  return 1;
}

int get_pci_info(const std::string& pbus_info, int* ppci_ven, int* ppci_dev, int* ppci_sub_ven,
                 int* ppci_sub_dev) {
  if (pbus_info.empty()) return 1;
  const char* names[] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
  unsigned values[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    std::string path = strformat("%s/%s/%s", kSysfsDevices, pbus_info.c_str(), names[i]);
    std::string text;
    int err = 0;
    if (!host().read_file(path, &text, &err)) {
      fprintf(stderr, "ERROR: could not open %s (errno=%d), %s,%d\n", path.c_str(), err,
              ZOMEK_WHERE);
      return 1;
    }
    if (sscanf(text.c_str(), "%x", &values[i]) != 1) values[i] = 0;
  }
  *ppci_ven = static_cast<int>(values[0]);
  *ppci_dev = static_cast<int>(values[1]);
  *ppci_sub_ven = static_cast<int>(values[2]);
  *ppci_sub_dev = static_cast<int>(values[3]);
  return 0;
}

bool parse_version_line(std::string_view line, std::string* version) {
  static constexpr std::string_view kKey = "loader file";
  if (!contains_ignoring_case(line, kKey)) return false;
  version->clear();
  for (size_t i = kKey.size() + 1; i < line.size() && version->size() < kMaxVersionText; ++i)
    if (line[i] >= '.' && line[i] <= '9') version->push_back(line[i]);
  return true;
}

bool parse_subsystem_line(std::string_view line, std::string* card_type) {
  static constexpr std::string_view kKey = "Subsystem";
  if (line.find(kKey) == std::string_view::npos) return false;
  card_type->clear();
  std::string copied;
  for (size_t i = kKey.size() + 1; i < line.size(); ++i)
    if (line[i] != ' ') copied.push_back(line[i]);
  while (!copied.empty() && (copied.back() == '\n' || copied.back() == '\r')) copied.pop_back();
  size_t colon = copied.rfind(':');
  if (colon != std::string::npos && copied.size() - colon - 1 == 4)
    *card_type = copied.substr(colon + 1);
  return true;
}

std::string eprom_device_path(std::string_view bus_id) {
  return std::string(kSysfsDevices) + "/" + std::string(bus_id) + "/resource0";
}

int get_firmware_version(const std::string& pif, std::string* ppfw) {
  bool found = false;
  std::string command = "./nic_fw/hfi1_eprom -d " + eprom_device_path(pif) + " -V";
  bool opened = host().run_query(command, [&](const std::string& line) {
    found = parse_version_line(line, ppfw);
    return !found;
  });
  if (!opened) {
    fputs("\n ERROR during fetching the firmware version via hfi1_eprom\n\n", stderr);
    return 1;
  }
  return found && !ppfw->empty() ? 0 : 1;
}

std::string lspci_path() {
  for (const char* path : {"/sbin/lspci", "/usr/sbin/lspci", "/usr/bin/lspci"})
    if (host().is_executable(path)) return path;
  return "/sbin/lspci";
}

int get_card_type(const std::string& pif, std::string* dev_type) {
  std::string card_type;
  std::string command = lspci_path() + " -nv -s " + pif + " 2>&1";
  bool opened = host().run_query(
      command, [&](const std::string& line) { return !parse_subsystem_line(line, &card_type); });
  if (!opened) {
    fputs("\n ERROR to find the card type of given bus id\n\n", stderr);
    return 1;
  }
  if (card_type.empty()) return 1;
  *dev_type = card_type;
  return 0;
}
