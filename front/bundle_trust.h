// The checks of the bundle before anything from it runs.
#pragma once

/// Checks the working directory, ./nic_fw/ and its EPROM tool (trusted_files.h) before any
/// mode starts. A failure is reported on standard error and ends the run with status 1
/// before anything is run or written, unless ZOMEK_TRUST_BUNDLE=1 overrides it: then it
/// is a warning, also recorded in the event log once that is open. False: do not go on.
bool bundle_is_trusted();

/// Records the overridden failures of bundle_is_trusted in the event log (called when the
/// log has been opened).
void log_bundle_trust_override();
