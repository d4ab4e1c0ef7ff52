// The exit statuses of both command lines, named once.
#pragma once

#include <span>

/// The legacy command line. Each mode gives these its own meaning (README, zomek(8)).
inline constexpr int kLegacyDone = 0;       // done, or nothing needed
inline constexpr int kLegacyRefused = 1;    // command line refused, setup error, nothing to do
inline constexpr int kLegacyFailed = 2;     // a flash failed, no adapter readable, report failed
inline constexpr int kLegacyCancelled = 3;  // the operator quit, or a signal stopped the flashing

/// The long-option command line.
inline constexpr int kLongDone = 0;          // nothing needed, or everything asked was flashed
inline constexpr int kLongSetupError = 1;    // usage or setup error; nothing was run
inline constexpr int kLongNotFlashed = 2;    // an adapter that was to be flashed was not
inline constexpr int kLongInterrupted = 3;   // a signal stopped the flashing
inline constexpr int kLongLockHeld = 4;      // another run holds the flashing lock
inline constexpr int kLongNoAdapter = 5;     // no Ravev adapter on this host
inline constexpr int kLongWouldFlash = 100;  // --check: at least one adapter would be flashed

/// One exit status and what it means in one mode. `x` marks a literal word.
struct StatusMeaning {
  int status;
  const char* meaning;
};

/// The statuses of one mode (or of every mode), under the title the documents give them.
struct StatusTable {
  const char* title;
  std::span<const StatusMeaning> rows;
};

inline constexpr StatusMeaning kLegacyAnyModeStatuses[] = {
    {kLegacyDone,
     "the boot-setting form `zomek ethN -bootenable rom`, `iscsi` or `disabled`, "
     "which does nothing"},
    {kLegacyRefused, "command line refused, or `-h`; the bundle failed its trust check"},
};

inline constexpr StatusMeaning kLegacyUpdateStatuses[] = {
    {kLegacyDone,
     "every flash succeeded (\"Please Reboot node ...\"), or nothing was flashed "
     "(every answer no)"},
    {kLegacyRefused,
     "no Ravev adapter found; a silent run found every Ravev adapter up to date; "
     "event log or catalogue cannot be opened; sysfs identifiers unreadable; "
     "another zomek run holds the flashing lock, or the lock cannot be taken"},
    {kLegacyFailed,
     "a flash failed (also when others succeeded, and when a signal stopped the "
     "run); or no Ravev adapter's version and card type could be read"},
    {kLegacyCancelled,
     "the operator quit (`q` or end of input), or a signal arrived while an "
     "adapter was written; adapters flashed before stay flashed"},
};

inline constexpr StatusMeaning kLegacyCurrentStatuses[] = {
    {kLegacyDone, "the report was shown, also when no adapter is found"},
    {kLegacyRefused,
     "event log or catalogue cannot be opened; an adapter's sysfs identifiers "
     "unreadable"},
};

inline constexpr StatusMeaning kLegacyDiscoveryStatuses[] = {
    {kLegacyDone, "report written"},
    {kLegacyRefused, "event log, catalogue or an adapter's sysfs identifiers unreadable"},
    {kLegacyFailed,
     "no usable adapter (an existing report is left as it was); report not "
     "written (reason on standard error and in the event log)"},
};

inline constexpr StatusMeaning kLegacyApplyStatuses[] = {
    {kLegacyDone, "every selected device flashed, and not every device failed"},
    {kLegacyRefused,
     "event log or catalogue unreadable; another zomek run holds the flashing "
     "lock, or the lock cannot be taken"},
    {kLegacyFailed,
     "report missing, not well-formed, without devices or selecting more devices than the host "
     "has PCI functions; every device failed; "
     "a selected device not flashed (no fitting catalogue entry, bus ID refused, "
     "image name missing, tool run failed); a signal stopped the run"},
};

inline constexpr StatusTable kLegacyStatusTables[] = {
    {"any mode", kLegacyAnyModeStatuses},
    {"the update (no option, `-s`, `-s -F`, `-y`, `-p`)", kLegacyUpdateStatuses},
    {"the current firmware report (`-c`)", kLegacyCurrentStatuses},
    {"the discovery report (`-d`)", kLegacyDiscoveryStatuses},
    {"the apply run (`-u`)", kLegacyApplyStatuses},
};

inline constexpr StatusMeaning kLongStatuses[] = {
    {kLongDone, "done: nothing needed, or everything asked was flashed"},
    {kLongSetupError,
     "usage or setup error: command line, a bundle that fails the trust check or is missing, "
     "catalogue (also one that cannot be parsed, malformed or truncated: the document's `error` "
     "says so), event log of `--batch` or `--apply`, lock directory, answered report (also one "
     "that names no device, or selects more devices than the host has PCI functions), sysfs "
     "identifiers; a history file that cannot be read (`--history`)"},
    {kLongNotFlashed,
     "an adapter that was to be flashed was not flashed; also, except with "
     "`--current`, an adapter whose version or card type cannot be read"},
    {kLongInterrupted,
     "interrupted by a signal: the adapter being written was finished, nothing "
     "more was flashed"},
    {kLongLockHeld,
     "another run holds the flashing lock; nothing was done; retrying later is "
     "safe"},
    {kLongNoAdapter, "no Ravev adapter on this host"},
    {kLongWouldFlash, "`--check` only: at least one adapter would be flashed"},
};
