// The run state shared by every mode, defined once, with its reset.
#include "inventory/viviz_AZA.h"

#include "common/paths.h"
#include "inventory/run_config.h"

int32_t g_iFlag = 0;
int32_t silent = 0;
std::vector<nic_info> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nRavevPorts = 0;
std::string g_XMLDiscoveryReport;
std::vector<std::string> firmware_id;
const int class_code[1] = {0x208};
FILE* pfwupg_fout = nullptr;
uint32_t log_fwupg_event_text = 1;

const char* const g_FwDir = kFirmwareDir;
const char* const g_XMLFwFile = kCatalogueFile;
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
  g_iFlag = 0;
  silent = 0;
  g_ninfo.clear();
  g_nNics = 0;
  g_nRavevPorts = 0;
  g_XMLDiscoveryReport.clear();
  firmware_id.clear();
  if (pfwupg_fout) fclose(pfwupg_fout);
  pfwupg_fout = nullptr;
  g_run = {};
  log_fwupg_event_text = 1;
}
