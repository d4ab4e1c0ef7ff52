// Adapter records, catalogue entries, the run state shared by every mode, and fixed names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "inventory/versions.h"

using BOOL = int;

/// Bits of nic_info::flags.
constexpr int32_t kNicUsable = 0x1;      // version and card type known (or read from a report)
constexpr int32_t kNicSelected = 0x2;    // to be flashed
constexpr int32_t kNicIncomplete = 0x4;  // the flash journal holds an open or failed record

/// One catalogue entry that fits an adapter: its name, its version and its image files.
struct OfferedFirmware {
  std::string name;          // "name"
  std::string rom;           // "rom" as the catalogue writes it
  VersionTriple version;     // "rom" parsed
  std::string main_image;    // "fwFile1"
  std::string second_image;  // "fwFile2"
  std::string third_image;   // "fwFile3"
  bool operator==(const OfferedFirmware&) const = default;
};

/// One adapter found on the bus, or one device named in an answered discovery report.
/// Texts are empty where the adapter has none.
struct nic_info {
  std::string pinterfacename;
  std::string pdrivername;
  std::string pdriver_ver;
  std::string pfirmware_ver;
  std::string pbus_info;
  int32_t ven_id = 0;
  int32_t dev_id = 0;
  int32_t sub_ven_id = 0;
  int32_t sub_dev_id = 0;
  std::string busnumber;
  std::string devicenumber;
  std::string funcnumber;
  std::string pip_addr;
  std::string pnetmask;
  std::string pbroadcast;
  std::string pcurrent_mac;
  uint32_t uCurROMmaj = 0;
  uint32_t uCurROMmin = 0;
  uint32_t uCurROMrel = 0;
  /// The catalogue entries that fit the adapter, in catalogue document order.
  std::vector<OfferedFirmware> offered;
  std::string product_id;  // the answered report's "product_id" (apply run only)
  std::string pPort;
  int32_t flags = 0;
  std::string dev_type;

  int fw_count() const { return static_cast<int>(offered.size()); }
};

/// The adapter's installed triple.
VersionTriple installed_version(const nic_info& nic);

/// The adapter's sorted version list: one "%d.%d.%d" row per catalogue entry, lowest
/// first, so the last row is the highest version on offer.
std::vector<std::string> sorted_version_list(const nic_info& nic);

/// What the catalogue offers the adapter: "upgrade" (something newer), else "rewrite" (its
/// own version), else "downgrade" (anything), else "Nothing".
std::string offered_action(const nic_info& nic);

/// One firmware catalogue entry as the catalogue reader hands it over.
struct XMLFW_INFO {
  std::string pxmlName;
  std::string pxmlVenId;
  std::string pxmlDevId;
  std::string pxmlSubVenId;
  std::string pxmlSubDevId;
  std::string pxmlRom;
  std::string pxmlFwImage;
  std::string pxmlFwImage2;
  std::string pxmlFwImage3;
  std::string pxmlPSID;
};

/// Option bits of g_iFlag: the options of the command line, set before the mode starts and
/// never changed by it. (What a run did is in its outcome.)
constexpr int32_t kOptCurrent = 0x01;
constexpr int32_t kOptSilent = 0x02;
constexpr int32_t kOptForce = 0x04;
constexpr int32_t kOptP = 0x08;
constexpr int32_t kOptYes = 0x10;
constexpr int32_t kOptDiscover = 0x20;
constexpr int32_t kOptApply = 0x40;
constexpr int32_t kOptionBits = 0xff;

extern int32_t g_iFlag;
extern std::vector<nic_info> g_ninfo;
extern int32_t g_nNics;
extern int32_t g_nRavevPorts;
extern std::string g_XMLDiscoveryReport;
extern std::vector<std::string> firmware_id;
extern const int class_code[1];

extern const char* const g_FwDir;
extern const char* const g_XMLFwFile;
extern const char* const g_XMLNicName;
extern const char* const g_XMLVenId;
extern const char* const g_XMLDevId;
extern const char* const g_XMLSubVenId;
extern const char* const g_XMLSubDevId;
extern const char* const g_XMLrom;
extern const char* const g_XMLFwImage1;
extern const char* const g_XMLFwImage2;
extern const char* const g_XMLFwImage3;
extern const char* const g_XMLPSID;
extern const char* const g_XMLDiscoveryReportDefault;
/// The event log, in the working directory.
extern const char* const g_EventLogFile;

/// Puts every run-state variable back to its process-start value, the console's and the event
/// log's included (closes an open event log).
void reset_run_state();
