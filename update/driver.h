// The update driver: the default mode and its silent, forced and assume-yes forms.
#pragma once

#include <cstdint>
#include <optional>

#include "inventory/viviz_AZA.h"
#include "update/decision.h"

/// Exit statuses of the update modes.
constexpr int kUpdateDone = 0;       // images written without failure, or nothing written
constexpr int kUpdateNothing = 1;    // no Ravev adapter, every one up to date in a silent run,
                                     // the event log or the catalogue unreadable
constexpr int kUpdateFailed = 2;     // a flash failed, or no Ravev adapter could be read
constexpr int kUpdateCancelled = 3;  // the operator quit

/// The interactive update: opens the event log, builds the adapter list, decides and
/// flashes adapter by adapter, prints the summary line and returns the exit status.
int fwupg();

/// The decision and flashing for every adapter of an adapter list already built, then the
/// summary line; returns the exit status. (fwupg's work after the list, on its own for tests.)
int update_listed_adapters();

/// The selection step for one adapter: warns about unusable image names, asks the decision
/// and marks the adapter (flags) and the run (g_iFlag). Returns the decision, or nullopt for
/// an adapter that is not usable.
std::optional<UpdateDecision> select_adapter(nic_info& nic);

/// select_adapter for adapter uNicIdx of g_ninfo. Always returns 0.
int select_firmware(uint32_t uNicIdx);
