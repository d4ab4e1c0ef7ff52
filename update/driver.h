// The update driver: the default mode and its silent, forced and assume-yes forms; also
// --batch and --check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "inventory/viviz_AZA.h"
#include "update/decision.h"
#include "update/run_outcome.h"

/// The interactive update: builds the adapter list, decides and flashes adapter by adapter,
/// prints the summary line and returns the run's outcome.
RunOutcome fwupg();

/// The decision and flashing for every adapter of an adapter list already built, recorded in
/// outcome (as outcome_of_list made it), then the summary line. (fwupg's work after the list,
/// on its own for tests.)
void update_listed_adapters(RunOutcome& outcome);

/// The summary line an update prints at its end, read from its outcome: the operator quit,
/// a flash failed, or firmware was written and wants a reboot; empty otherwise.
std::string update_summary(const RunOutcome& outcome);

/// The selection step for one adapter: warns about unusable image names, asks the decision
/// and marks the adapter (flags). Returns the decision, or nullopt for an adapter that is not
/// usable.
std::optional<UpdateDecision> select_adapter(nic_info& nic);

/// select_adapter for adapter uNicIdx of g_ninfo. Always returns 0.
int select_firmware(uint32_t uNicIdx);
