// The adapter list builder: joins the PCI scan, the tool queries, sysfs and the catalogue.
#include "inventory/nic_list.h"

#include <cstring>

#include "common/common_utilities.h"
#include "common/console.h"
#include "common/flash_journal.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "inventory/catalog.h"
#include "inventory/run_config.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// Query failures of the run go to the error file, or to standard error when it could not
// be made or the run writes nothing.
class ErrorFile {
 public:
  ErrorFile() {
    if (g_run.read_only()) {
      name_ = "standard error";
      return;
    }
    std::string name = kErrorFileTemplate;
    int err = 0;
    fd_ = host().create_unique_file(&name, &err);
    if (fd_ >= 0) name_ = name;
  }
  // A file nothing was written to is removed: a run that found no failure leaves none.
  ~ErrorFile() {
    if (fd_ < 0) return;
    int err = 0;
    host().close_file(fd_, &err);
    if (!written_) host().remove_file(name_);
  }
  ErrorFile(const ErrorFile&) = delete;
  ErrorFile& operator=(const ErrorFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  // A failed write is not reported: the error file is a hint for the operator, not a record.
  void write(const std::string& text) {
    if (fd_ < 0) {
      output().err(text);
      return;
    }
    written_ = true;
    int err = 0;
    host().write_all(fd_, text, &err);
  }

 private:
  std::string name_ = kErrorFileTemplate;
  int fd_ = -1;
  bool written_ = false;
};

bool names_ravev(const std::string& vendor) {
  return strcasestr(vendor.c_str(), "Ravev") || strcasestr(vendor.c_str(), "8086");
}

}  // namespace

std::vector<OfferedFirmware> offered_firmware(const std::vector<XMLFW_INFO>& entries) {
  std::vector<OfferedFirmware> offered;
  for (const XMLFW_INFO& entry : entries)
    offered.push_back({entry.pxmlName, entry.pxmlRom, parse_version(entry.pxmlRom),
                       entry.pxmlFwImage, entry.pxmlFwImage2, entry.pxmlFwImage3});
  return offered;
}

namespace {

std::string catalogue_failure;

// The catalogue of one list build: opened at the first adapter that needs it, so that one
// that cannot be opened is reported there, and read once, for all adapters, after the last.
class RunCatalogue {
 public:
  RunCatalogue() = default;
  RunCatalogue(const RunCatalogue&) = delete;
  RunCatalogue& operator=(const RunCatalogue&) = delete;
  ~RunCatalogue() { close_xml_reader(reader_); }

  // Queues the lookup of adapter i; false (logged) when the catalogue cannot be opened.
  bool add(int i) {
    std::string err;
    if (!reader_ && !(reader_ = open_catalogue(&err))) {
      log_fwupg_event(pfwupg_fout, kTagError, err);
      return false;
    }
    const nic_info& nic = g_ninfo[i];
    adapters_.push_back(i);
    keys_.push_back(
        catalogue_key(nic.ven_id, nic.dev_id, nic.sub_ven_id, nic.sub_dev_id, nic.dev_type));
    return true;
  }

  // Reads the catalogue and gives each queued adapter its offers; the parser's complaints
  // are shown once, then in adapter order each logs a missing entry.
  void read() {
    if (adapters_.empty()) return;
    CatalogueMatches matches = match_catalogue_keeping_complaints(reader_, keys_);
    if (matches.unparsable) catalogue_failure = unparsable_catalogue_reason();
    output().err(matches.complaints);
    for (size_t k = 0; k < adapters_.size(); ++k) {
      nic_info& nic = g_ninfo[adapters_[k]];
      nic.offered = offered_firmware(matches.entries[k]);
      if (nic.offered.empty())
        log_fwupg_event(
            pfwupg_fout, kTagError,
            strformat("For %s no matching firmware file in XML\n", nic.pbus_info.c_str()));
    }
    adapters_.clear();
    keys_.clear();
  }

 private:
  xmlTextReaderPtr reader_ = nullptr;
  std::vector<int> adapters_;
  std::vector<CatalogueKey> keys_;
};

enum class AdapterOutcome { kUsable, kFailed, kFatal };

// Fills the record of one Ravev adapter from the tools and sysfs, and queues its catalogue
// lookup.
AdapterOutcome fill_adapter(int i, const std::string& bus_id, ErrorFile& errors,
                            RunCatalogue& catalogue) {
  nic_info& nic = g_ninfo[i];
  nic.pbus_info = bus_id;  // also for an adapter that turns out unusable
  std::string version, card_type;
  int rc = get_firmware_version(bus_id, &version);
  // "filed RC" is kept byte for byte: scripts match these texts.
  if (rc != 0)
    errors.write(
        strformat("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s,%d\n\n", rc, ZOMEK_WHERE));
  int card_rc = get_card_type(bus_id, &card_type);
  if (card_rc != 0)
    errors.write(strformat("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s,%d\n\n", card_rc,
                           ZOMEK_WHERE));
  nic.dev_type = card_type;
  if (rc != 0 || card_type.empty()) {
    errors.write(
        strformat("\n\nFWUPG_ERROR: Sub device ID or FW_Version is not found for %s interface\n",
                  bus_id.c_str()));
    return AdapterOutcome::kFailed;
  }
  print_message(
      strformat("\nRavev OPA Card info for %s = FW_VERSION %s, BUS_INFO %s, Sub_Device_ID %s\n\n",
                bus_id.c_str(), version.c_str(), bus_id.c_str(), card_type.c_str()));
  nic.pinterfacename = nic.pbus_info = bus_id;
  nic.pfirmware_ver = version;
  rc = get_pci_info(bus_id, &nic.ven_id, &nic.dev_id, &nic.sub_ven_id, &nic.sub_dev_id);
  if (rc != 0) {
    output().err(strformat("\n\nFWUPG_ERROR: RC = %d\n%s,%d\n\n", rc, ZOMEK_WHERE));
    return AdapterOutcome::kFatal;
  }
  if (!catalogue.add(i)) return AdapterOutcome::kFatal;
  parseversions(nic.pfirmware_ver, &nic.uCurROMmaj, &nic.uCurROMmin, &nic.uCurROMrel);
  nic.flags |= kNicUsable;
  if (note_incomplete_flash(nic.pbus_info)) nic.flags |= kNicIncomplete;
  return AdapterOutcome::kUsable;
}

void list_adapters(const std::vector<std::string>& bus_ids,
                   const std::vector<std::string>& vendors) {
  print_message("List of DuduZuve Adapters detected on the Server.................\n");
  for (size_t i = 0; i < bus_ids.size(); ++i)
    print_message(strformat("[%zu] %s %s\n", i, bus_ids[i].c_str(), vendors[i].c_str()));
}

}  // namespace

// An adapter whose last flash never finished may run a new main image with an old second one:
// said in every mode, on standard error even in silent runs, and in the log.
bool note_incomplete_flash(const std::string& bus_id) {
  JournalState state = journal_state(bus_id);
  if (state != JournalState::kOpen && state != JournalState::kFailed) return false;
  std::string text =
      strformat("%s: its last flash did not complete (%s); flash it again\n", bus_id.c_str(),
                state == JournalState::kOpen ? "interrupted between the writes" : "a write failed");
  output().err("zomek: WARNING: " + text);
  log_fwupg_event(pfwupg_fout, kTagWarning, text);
  return true;
}

const std::string& list_catalogue_failure() { return catalogue_failure; }

int build_NIC_list() {
  catalogue_failure.clear();
  std::vector<std::string> bus_ids, vendors;
  int rc = get_interface_list(&bus_ids, &vendors, class_code, &g_nNics);
  if (rc != 0)  // "filed RC" kept byte for byte: scripts match it.
    output().err(
        strformat("\n\nFWUPG_ERROR: get_interface_list filed RC = %d\n%s,%d\n\n", rc, ZOMEK_WHERE));
  list_adapters(bus_ids, vendors);
  g_ninfo.assign(g_nNics, nic_info{});

  ErrorFile errors;
  if (!errors.opened() && !g_run.read_only())
    output().out(strformat("Not able to open this %s file\n", errors.name().c_str()));
  print_message(strformat(
      "\nIf Device Type or FW_Version is not found for some interfaces, please check %s\n\n",
      errors.name().c_str()));

  RunCatalogue catalogue;
  int failed = 0;
  for (int i = 0; i < g_nNics; ++i) {
    const std::string& bus_id = bus_ids[i];
    if (!names_ravev(vendors[i])) {
      print_message(strformat("Interface %s is not Ravev OPA one.\n", bus_id.c_str()));
      continue;
    }
    ++g_nRavevPorts;
    AdapterOutcome outcome = fill_adapter(i, bus_id, errors, catalogue);
    if (outcome == AdapterOutcome::kFatal) {
      catalogue.read();  // the adapters before it were looked up before the run ended
      return kListFatal;
    }
    if (outcome == AdapterOutcome::kFailed) ++failed;
  }
  catalogue.read();
  if (g_nRavevPorts == 0) return kListNoRavev;
  return g_nRavevPorts == failed ? kListNoneUsable : kListReady;
}
