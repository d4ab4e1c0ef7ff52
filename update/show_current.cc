// The current firmware report (-c): installed and available versions of every adapter.
#include "update/show_current.h"

#include <string>
#include <vector>

#include "common/console.h"
#include "common/format.h"
#include "inventory/nic_list.h"
#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"
#include "update/run_outcome.h"

namespace {

// Prints a header with the four PCI ids in hex and the first offered firmware's name, then rows
// that pair the installed version with each available version, every row ending with the interface
// name.
void print_table(const nic_info& nic) {
  // An adapter with nothing on offer prints an empty name instead of indexing an empty vector.
  const char* name = nic.offered.empty() ? "" : nic.offered[0].name.c_str();
  const char* bus = nic.pinterfacename.c_str();
  std::string installed = version_text(installed_version(nic));
  if (nic.flags & kNicIncomplete) installed += " (incomplete flash)";
  print_message(" PCI-ID              \t\tNIC\n");
  print_message(strformat("%04X-%04X-%04X-%04X \t%s \n\n", nic.ven_id, nic.dev_id, nic.sub_ven_id,
                          nic.sub_dev_id, name));
  std::vector<std::string> rows = sorted_version_list(nic);
  print_message("     (Installed)           (Available)\n");
  print_message("     Image      Version      Image        Version     \t Interface\n");
  print_message(std::string(72, '-') + "\n");
  // Without available versions a single row says Nothing; otherwise the first version shares the
  // installed row and each further version gets its own row.
  if (rows.empty()) {
    print_message(
        strformat("      ROM       %s      ROM\t\tNothing\t\t%s\n", installed.c_str(), bus));
  } else {
    print_message(strformat("      ROM       %s       ROM\t  %s\t  %s\n", installed.c_str(),
                            rows[0].c_str(), bus));
    for (size_t j = 1; j < rows.size(); ++j)
      print_message(strformat("                    \t\t\t  %s\t  %s\n", rows[j].c_str(), bus));
  }
  print_message("\n");
}

}  // namespace

RunOutcome show_current() {
  int list = build_NIC_list();
  // The outcome must hold one adapter, in order, for each device listed_in_outcome accepts, since
  // the loop indexes it by that count; on kListFatal nothing is printed.
  RunOutcome outcome = outcome_of_list(list);
  if (list == kListFatal) return outcome;
  // listed advances before the usable check so it stays in step with outcome.adapters; advancing
  // only for usable devices would pair later devices with the wrong entries.
  size_t listed = 0;  // the adapter's place in the outcome
  for (int i = 0; i < g_nNics; ++i) {
    const nic_info& nic = g_ninfo[i];
    if (!listed_in_outcome(nic)) continue;
    AdapterOutcome& adapter = outcome.adapters[listed++];
    // Unusable adapters print no table and keep the result outcome_of_list gave them.
    if (!(nic.flags & kNicUsable)) continue;
    print_table(nic);
    // A usable adapter is reported as skipped: shown, nothing flashed.
    adapter.result = AdapterResult::kSkipped;
  }
  return outcome;
}
