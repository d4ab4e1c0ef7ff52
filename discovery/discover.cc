// The discovery run: list the adapters, compose the report, save it.
#include "discovery/discover.h"

#include <string>

#include "common/console.h"
#include "common/format.h"
#include "common/output.h"
#include "discovery/report_save.h"
#include "discovery/report_writer.h"
#include "inventory/nic_list.h"
#include "inventory/viviz_AZA.h"
#include "update/run_outcome.h"

namespace {

// A report that was not written must not pass for a written one: the deployment manager
// would read a stale or missing file.
void report_failure(const std::string& message) {
  log_fwupg_event(pfwupg_fout, kTagError, message);
  output().err(message);
}

}  // namespace

bool xml_discovery_report() {
  std::string text, failure;
  if (!compose_discovery_report(&text, &failure)) {
    report_failure(failure);
    return false;
  }
  std::string err;
  if (!save_report(g_XMLDiscoveryReport, text, &err)) {
    report_failure(strformat("xml_discovery_report: Failed to save %s: %s\n",
                             escape_controls(g_XMLDiscoveryReport).c_str(),
                             escape_controls(err).c_str()));
    return false;
  }
  return true;
}

RunOutcome discover_HW() {
  int list = build_NIC_list();
  RunOutcome outcome = outcome_of_list(list);
  if (list == kListReady && !xml_discovery_report())
    outcome.stop_with(RunStop::kReportNotWritten,
                      "the discovery report " + g_XMLDiscoveryReport + " was not written");
  return outcome;
}
