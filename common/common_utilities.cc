// PCI enumeration, sysfs identifiers, and the EPROM tool and lspci queries.
#include "common/common_utilities.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/eprom_tool.h"
#include "common/format.h"
#include "common/hex.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/pci_address.h"
#include "common/trusted_files.h"

namespace {

// Cap on how many version characters are kept from a loader file line.
constexpr size_t kMaxVersionText = 49;

// The signed fields are converted to unsigned, so a negative field wraps modulo 2^32. The filter
// parse in get_interface_list then accepts or drops the resulting text.
std::string bus_id_text(const PciFunction& f) {
  PciAddress address{static_cast<uint32_t>(f.domain), static_cast<uint32_t>(f.bus),
                     static_cast<uint32_t>(f.dev), static_cast<uint32_t>(f.func)};
  return address.text();
}

// A tuple of references, so < compares domain, then bus, device and function, numerically.
auto address_of(const PciFunction& f) { return std::tie(f.domain, f.bus, f.dev, f.func); }

// The function number is ignored, so two functions of one device count as the same.
bool same_device(const PciFunction& a, const PciFunction& b) {
  return a.domain == b.domain && a.bus == b.bus && a.dev == b.dev;
}

bool is_open_field(std::string_view text) { return text.empty() || text == "*"; }

// An open field ("" or "*") leaves the filter as it was; any other must be 1 to max_digits
// hexadecimal digits, at most limit.
bool parse_filter_field(std::string_view text, size_t max_digits, uint32_t limit, int* value) {
  // A field that reads as hex but exceeds limit is refused here; for example, device "20" against
  // 0x1f.
  if (is_open_field(text)) return true;
  std::optional<uint32_t> v = read_hex(text, max_digits);
  if (!v || *v > limit) return false;
  *value = static_cast<int>(*v);
  return true;
}

// Tries every start position with strncasecmp, so the key may sit anywhere in any case. An empty
// key matches any text, including empty text.
bool contains_ignoring_case(std::string_view text, std::string_view key) {
  if (key.size() > text.size()) return false;
  for (size_t i = 0; i + key.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, key.data(), key.size()) == 0) return true;
  return false;
}

}  // namespace

// Fields are parsed in the order domain, bus, slot, function, and the first failure returns at
// once. The domain allows up to 8 digits but no more than INT32_MAX, so it fits the int field.
const char* pci_filter_parse_pciid(PciAddressFilter* f, std::string_view str) {
  std::optional<PciAddressFields> fields = split_pci_address(str);
  if (!fields) return "Invalid input. Either colon or dot missing!";
  if (!parse_filter_field(fields->domain, 8, INT32_MAX, &f->domain)) return "Invalid domain number";
  if (!parse_filter_field(fields->bus, 2, 0xff, &f->bus)) return "Invalid bus number";
  if (!parse_filter_field(fields->device, 2, 0x1f, &f->slot)) return "Invalid slot number";
  if (!parse_filter_field(fields->function, 1, 7, &f->func)) return "Invalid function number";
  return nullptr;
}

// Only pmatch_pattern[0] is compared with each function's class. The stable sort on the full
// address puts the functions of one device together, lowest function first; last_taken keeps that
// first one and skips its siblings.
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

  // Points into matching, which does not change during the loop, so the pointer stays valid.
  const PciFunction* last_taken = nullptr;
  for (const PciFunction& f : matching) {
    if (last_taken && same_device(f, *last_taken)) continue;
    last_taken = &f;
    std::string bus_id = bus_id_text(f);
    PciAddressFilter filter;
    // Each built bus ID is parsed back, and a function outside the filter's ranges (device above
    // 0x1f, function above 7) is dropped. Because last_taken already points at it, its siblings
    // are dropped too.
    if (pci_filter_parse_pciid(&filter, bus_id)) continue;
    bus_ids->push_back(bus_id);
    vendor_names->push_back(host().pci_vendor_name(f.vendor_id, f.device_id));
  }
  *pif_count = static_cast<int>(bus_ids->size());
  if (*pif_count > 0) return 0;
  output().out("NO Interface Found\n");
  return 1;
}

int get_pci_info(const std::string& pbus_info, int* ppci_ven, int* ppci_dev, int* ppci_sub_ven,
                 int* ppci_sub_dev) {
  // An empty bus ID fails with no message and no sysfs read.
  if (pbus_info.empty()) return 1;
  const char* names[] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
  unsigned values[4] = {0, 0, 0, 0};
  // The files are read in order. The first unreadable one ends the call before any output is
  // written, so the four outputs are written all together or not at all.
  for (int i = 0; i < 4; ++i) {
    std::string path = strformat("%s/%s/%s", kSysfsPciDevices, pbus_info.c_str(), names[i]);
    std::string text;
    int err = 0;
    if (!host().read_file(path, &text, &err)) {
      output().err(strformat("ERROR: could not open %s (errno=%d), %s,%d\n", path.c_str(), err,
                             ZOMEK_WHERE));
      return 1;
    }
    // A readable file whose text is not an identifier gives 0, not a failure.
    values[i] = read_sysfs_id(text).value_or(0);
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
  // The scan starts one past the key's length, counted from the line's start rather than from
  // where the key was found. It keeps only '.' through '9' ('.', '/' and digits). Example: "loader
  // file: v1.2-3 (4)" is scanned from index 12 and yields "1.234".
  for (size_t i = kKey.size() + 1; i < line.size() && version->size() < kMaxVersionText; ++i)
    if (line[i] >= '.' && line[i] <= '9') version->push_back(line[i]);
  return true;
}

bool parse_subsystem_line(std::string_view line, std::string* card_type) {
  static constexpr std::string_view kKey = "Subsystem";
  // This key is case-sensitive, unlike the loader file key.
  if (line.find(kKey) == std::string_view::npos) return false;
  card_type->clear();
  std::string copied;
  // Spaces (not tabs) are removed from index 10 on. Example: "\tSubsystem: 8086:2628\n" becomes
  // ":8086:2628" once the newline is stripped; the last colon is at 5, and 10 - 5 - 1 = 4, giving
  // "2628".
  for (size_t i = kKey.size() + 1; i < line.size(); ++i)
    if (line[i] != ' ') copied.push_back(line[i]);
  while (!copied.empty() && (copied.back() == '\n' || copied.back() == '\r')) copied.pop_back();
  size_t colon = copied.rfind(':');
  // Exactly four characters must follow the last colon. With three or five, *card_type stays
  // empty, but the line still counts as found.
  if (colon != std::string::npos && copied.size() - colon - 1 == 4)
    *card_type = copied.substr(colon + 1);
  return true;
}

namespace {

// A query killed at its time limit failed, whatever it printed before; it is said on standard
// error and in the event log.
bool timed_out(QueryRun run, const std::string& command) {
  if (run != QueryRun::kTimedOut) return false;
  std::string text = command + " ran past its time limit; it was killed\n";
  output().err("zomek: " + text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
  return true;
}

// The tool is checked again before each query, as before each write: the bundle's check at
// the start may lie minutes back. Under ZOMEK_TRUST_BUNDLE=1 the start of the run said so.
bool tool_trusted_for(const std::string& command) {
  std::string why;
  if (trust_override_set() ||
      (check_trusted_path(kEpromTool, TrustedKind::kRegularFile, &why) && eprom_tool_trusted(&why)))
    return true;
  // why holds the reason from whichever check failed first.
  std::string text = command + " not run: " + why + "\n";
  output().err("zomek: " + text);
  log_fwupg_event(pfwupg_fout, kTagError, text);
  return false;
}

}  // namespace

std::string eprom_device_path(std::string_view bus_id) {
  return std::string(kSysfsPciDevices) + "/" + std::string(bus_id) + "/resource0";
}

int get_firmware_version(const std::string& pif, std::string* ppfw) {
  bool found = false;
  // The argument vector is what runs the tool; the command string is used for the trust and
  // time-out messages.
  const std::vector<std::string> argv = {kEpromTool, "-d", eprom_device_path(pif), "-V"};
  const std::string command = std::string(kEpromTool) + " -d " + eprom_device_path(pif) + " -V";
  if (!tool_trusted_for(command)) return 1;
  // Returning false stops the read at the first loader file line. Each earlier line sets found
  // back to false, so found ends true only when a line matched.
  QueryRun run = host().run_tool_query(eprom_tool(), argv, [&](const std::string& line) {
    found = parse_version_line(line, ppfw);
    return !found;
  });
  // The time-out is checked first, so a version already parsed from a killed query still gives 1.
  if (timed_out(run, command)) return 1;
  if (run == QueryRun::kNotStarted) {
    output().err("\n ERROR during fetching the firmware version via hfi1_eprom\n\n");
    return 1;
  }
  // A loader file line with no version characters leaves *ppfw empty and gives 1.
  return found && !ppfw->empty() ? 0 : 1;
}

std::string lspci_path() {
  // The first executable in kLspciPaths order wins; when none is executable, the first path is
  // returned anyway.
  for (const char* path : kLspciPaths)
    if (host().is_executable(path)) return path;
  return kLspciPaths[0];
}

int get_card_type(const std::string& pif, std::string* dev_type) {
  std::string card_type;
  // Standard error is merged into the output, so complaint lines reach the parser too; they are
  // skipped unless they hold "Subsystem".
  std::string command = lspci_path() + " -nv -s " + pif + " 2>&1";
  QueryRun run = host().run_query(
      command, [&](const std::string& line) { return !parse_subsystem_line(line, &card_type); });
  if (timed_out(run, command)) return 1;
  if (run == QueryRun::kNotStarted) {
    output().err("\n ERROR to find the card type of given bus id\n\n");
    return 1;
  }
  // *dev_type is written only on success and otherwise keeps its old value.
  if (card_type.empty()) return 1;
  *dev_type = card_type;
  return 0;
}
