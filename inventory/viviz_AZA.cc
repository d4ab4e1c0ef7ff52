// The run state shared by every mode, defined once, with its reset.
#include "inventory/viviz_AZA.h"

#include "common/bundle_signature.h"
#include "common/eprom_tool.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "common/shutdown_inhibitor.h"
#include "inventory/run_config.h"

int32_t g_iFlag = 0;
std::vector<nic_info> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nRavevPorts = 0;
std::string g_XMLDiscoveryReport;
std::vector<std::string> firmware_id;
const int class_code[1] = {0x208};

namespace {

// The console is silent in silent, discovery and apply runs: the option bits decide.
bool options_silence_console() { return g_iFlag & (kOptSilent | kOptApply | kOptDiscover); }
// The comma operator makes set_console_silence run during static initialization of this file and
// leaves true in the constant; the predicate it is handed reads g_iFlag each time it is called, so
// a call made after the options are set sees them.
const bool console_follows_options = (set_console_silence(options_silence_console), true);

}  // namespace

const char* const g_FwDir = kFirmwareDir;
const char* const g_XMLFwFile = kCatalogueFile;
// Attribute names of a catalogue entry; they line up with the fields of OfferedFirmware and
// XMLFW_INFO.
const char* const g_XMLNicName = "name";
const char* const g_XMLVenId = "venid";
const char* const g_XMLDevId = "devid";
const char* const g_XMLSubVenId = "subvenid";
const char* const g_XMLSubDevId = "subdevid";
const char* const g_XMLrom = "rom";
const char* const g_XMLFwImage1 = "fwFile1";
const char* const g_XMLFwImage2 = "fwFile2";
const char* const g_XMLFwImage3 = "fwFile3";
const char* const g_XMLPSID = "DEVICE_TYPE";
const char* const g_XMLDiscoveryReportDefault = kDiscoveryReportDefault;
const char* const g_EventLogFile = kEventLogFile;

void reset_run_state() {
  // Every global defined above goes back to its initial value and each helper drops its cached
  // state, so a later run in the same process starts from what a fresh process would see.
  g_iFlag = 0;
  g_ninfo.clear();
  g_nNics = 0;
  g_nRavevPorts = 0;
  g_XMLDiscoveryReport.clear();
  firmware_id.clear();
  reset_console();
  forget_file_digests();
  forget_eprom_tool();
  forget_bundle_signature();
  reset_shutdown_inhibitor();
  g_run = {};
}

VersionTriple installed_version(const nic_info& nic) {
  return {nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel};
}

std::vector<std::string> sorted_version_list(const nic_info& nic) {
  std::vector<std::string> rows;
  // rows and keys grow together, one pair per offered entry in catalogue order, so sort_fw
  // receives them index-aligned.
  std::vector<VersionTriple> keys;
  for (const OfferedFirmware& entry : nic.offered) {
    keys.push_back(entry.version);
    rows.push_back(version_text(keys.back()));
  }
  sort_fw(rows, keys);
  return rows;
}

std::string offered_action(const nic_info& nic) {
  VersionTriple running = installed_version(nic);
  // One pass sets both flags, and the returns rank upgrade over rewrite over downgrade: running
  // 2.1.0 with 2.0.0 and 2.1.0 on offer gives rewrite; with only 1.0.0 on offer it gives
  // downgrade, or rewrite when kNicIncomplete is set.
  bool newer = false, equal = false;
  for (const OfferedFirmware& entry : nic.offered) {
    newer = newer || entry.version > running;
    equal = equal || entry.version == running;
  }
  if (newer) return "upgrade";
  // A flash that was cut short is written again, whatever version the tool now reports.
  if (equal || (nic.flags & kNicIncomplete)) return "rewrite";
  if (!nic.offered.empty()) return "downgrade";
  return "Nothing";
}
