// Every file and directory zomek reads or writes, and every environment variable it reads:
// one definition each. The code, the tests and the manual page's generated sections use these.
#pragma once

#include <string>
#include <string_view>

/// The firmware bundle, relative to the working directory.
inline constexpr char kFirmwareDir[] = "./nic_fw/";
inline constexpr char kFirmwareDirName[] = "./nic_fw";
inline constexpr char kCatalogueFile[] = "./nic_fw/NICFWData.xml";
inline constexpr char kImageSums[] = "./nic_fw/SHA256SUMS";
inline constexpr char kImageSumsSignature[] = "./nic_fw/SHA256SUMS.sig";
inline constexpr char kEpromTool[] = "./nic_fw/hfi1_eprom";

/// The public keys that firmware bundles must be signed with: one PEM file each.
inline constexpr char kKeysDirectory[] = "/etc/zomek/keys";

/// Written in the working directory: the event log, and the discovery report by default.
inline constexpr char kEventLogFile[] = "viviz_AZA.log";
inline constexpr char kDiscoveryReportDefault[] = "nicdiscovery.xml";

/// The error file of one run, made unique by mkstemp.
inline constexpr char kErrorFileTemplate[] = "/tmp/dataXXXXXX";

/// zomek's own directory below /run: the flashing lock and the reboot marker.
inline constexpr char kRunDir[] = "/run";
inline constexpr char kLockDirectory[] = "/run/zomek";
/// The mode kLockDirectory is made with when missing (less the creation mask).
inline constexpr unsigned kLockDirectoryMode = 0755;
inline constexpr char kLockFile[] = "/run/zomek/zomek.lock";
inline constexpr char kRebootMarker[] = "/run/zomek/reboot-required";
/// This boot's ID, recorded in the reboot marker: a marker of another boot is stale.
inline constexpr char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";
/// The file the system's own tools (motd, needrestart) watch.
inline constexpr char kSystemRebootMarker[] = "/run/reboot-required";

/// The flash journal: one record per adapter written.
inline constexpr char kJournalDirectory[] = "/var/lib/zomek/journal";
/// The mode the journal directory and its parent are made with when missing.
inline constexpr unsigned kJournalDirectoryMode = 0700;

/// The flash history: one JSON line when a flash starts and one when it ends, kept across
/// runs and boots; past kHistoryRotateBytes it moves to kHistoryRotatedFile.
inline constexpr char kHistoryFile[] = "/var/lib/zomek/history";
inline constexpr char kHistoryRotatedSuffix[] = ".1";
inline constexpr char kHistoryRotatedFile[] = "/var/lib/zomek/history.1";
static_assert(std::string_view(kHistoryRotatedFile).starts_with(kHistoryFile) &&
              std::string_view(kHistoryRotatedFile).substr(sizeof kHistoryFile - 1) ==
                  kHistoryRotatedSuffix);
inline constexpr long kHistoryRotateBytes = long{1} << 20;
/// A fresh random ID at each read: one per run, pairing the history's lines of one flash.
inline constexpr char kRunIdSource[] = "/proc/sys/kernel/random/uuid";

/// One directory per PCI function, named by its bus ID.
inline constexpr char kSysfsPciDevices[] = "/sys/bus/pci/devices";

/// Set to "1": run from a bundle that fails its trust check, with a warning.
inline constexpr char kTrustBundleVariable[] = "ZOMEK_TRUST_BUNDLE";
/// Whole seconds, 1 to 60: a shorter limit for read-only queries (for tests).
inline constexpr char kQueryTimeoutVariable[] = "ZOMEK_QUERY_TIMEOUT";

/// The shell that runs the EPROM tool's version query, and where lspci is looked for, in this
/// order (never through PATH).
inline constexpr char kShell[] = "/bin/sh";
inline constexpr const char* kLspciPaths[] = {"/sbin/lspci", "/usr/sbin/lspci", "/usr/bin/lspci"};

/// How zomek uses a documented path; README, --help and zomek(8) group them by it.
enum class PathUse { kBundle, kWritten, kRead };

/// One path as the documents show it: the constant, a name that the run fills in (shown as
/// "<bus ID>"), and its one-line role. `x` marks a literal word.
struct DocumentedPath {
  const char* path;
  const char* placeholder;
  PathUse use;
  const char* role;
};

inline constexpr DocumentedPath kDocumentedPaths[] = {
    {kCatalogueFile, "", PathUse::kBundle,
     "the firmware catalogue: one element per image, with the attributes `name`, `venid`, "
     "`devid`, `subvenid`, `DEVICE_TYPE`, `subdevid`, `rom`, `fwFile1`, `fwFile2` and `fwFile3`"},
    {kFirmwareDir, "image", PathUse::kBundle,
     "an image file that the catalogue names: a plain file name inside `./nic_fw/`, never one "
     "holding a `/` or starting with `-`"},
    {kImageSums, "", PathUse::kBundle,
     "optional: the images' SHA-256 digests in the format `sha256sum` writes; when it exists, "
     "both images of an adapter are checked against it before that adapter's first write; "
     "once a key is installed it is required, signed, and must list the catalogue and the "
     "EPROM tool too"},
    {kImageSumsSignature, "", PathUse::kBundle,
     "the signature of `SHA256SUMS`, required by every run that can flash once a key is "
     "installed in `/etc/zomek/keys/`"},
    {kEpromTool, "", PathUse::kBundle,
     "the EPROM tool that reads the version and writes the images"},
    {kEventLogFile, "", PathUse::kWritten,
     "the event log in the working directory, appended to by every run except `--check` and "
     "`--current` (`--log` names another file)"},
    {kDiscoveryReportDefault, "", PathUse::kWritten,
     "the discovery report that `-d` writes when no file is named, replaced atomically"},
    {kErrorFileTemplate, "", PathUse::kWritten,
     "the error file of a run other than `--check` and `--current`: the adapters whose version "
     "or card type could not be read (removed at the end of the run when nothing was written to "
     "it)"},
    {kLockFile, "", PathUse::kWritten,
     "the flashing lock, held by every run that can flash; created once, never truncated, in "
     "the directory `/run/zomek/` (mode 0755, made when missing)"},
    {kRebootMarker, "", PathUse::kWritten,
     "written atomically by a `--batch` or `--apply` run that wrote an image: JSON with the "
     "time, this boot's ID and, per adapter written, its bus ID with the old and new version; "
     "a reboot is pending while it exists and names this boot"},
    {kSystemRebootMarker, "", PathUse::kWritten,
     "created by the same runs, for the system's tools that announce a pending reboot"},
    {kJournalDirectory, "bus ID", PathUse::kWritten,
     "the flash journal: one record per adapter written, synced before its first write; an "
     "open or failed record makes the adapter an incomplete flash in every later run"},
    {kHistoryFile, "", PathUse::kWritten,
     "the flash history: one JSON line as a flash of an adapter starts and one as it ends, "
     "synced after each line; `zomek --history` lists it"},
    {kHistoryRotatedFile, "", PathUse::kWritten,
     "the older flash history: the history moves here when it passes 1 MiB, replacing the one "
     "before"},
    {kSysfsPciDevices, "bus ID", PathUse::kRead,
     "an adapter's PCI identifiers, and the device path handed to the EPROM tool"},
    {kKeysDirectory, "key", PathUse::kRead,
     "a public key that bundles must be signed with, in PEM form (Ed25519, Ed448, ECDSA, or RSA "
     "of at least 2048 bits); the directory and each key under the trust rule; names starting "
     "with `.` are passed over"},
    {kShell, "", PathUse::kRead, "runs the `lspci` query"},
    {kBootIdFile, "", PathUse::kRead,
     "this boot's ID, recorded in the reboot marker, so that a marker of an earlier boot is not "
     "taken for a pending reboot"},
    {kRunIdSource, "", PathUse::kRead,
     "read once per run that can flash: the run's ID in the flash history, which pairs the "
     "lines of one flash"},
    {kLspciPaths[0], "", PathUse::kRead,
     "`lspci`, run for each adapter's card type, never looked for through `PATH`"},
    {kLspciPaths[1], "", PathUse::kRead, "`lspci` where the one above is missing"},
    {kLspciPaths[2], "", PathUse::kRead, "`lspci` where neither above exists"},
};

/// One environment variable zomek reads, and what it does.
struct DocumentedVariable {
  const char* name;
  const char* meaning;
};

inline constexpr DocumentedVariable kDocumentedVariables[] = {
    {kTrustBundleVariable,
     "set to `1`: run on from a bundle that fails its trust check, saying so on standard error "
     "and recording a warning per failed check in the event log; it never overrides a bundle "
     "signature that fails"},
    {kQueryTimeoutVariable,
     "whole seconds, 1 to 60: a shorter limit for each read-only query (the EPROM tool's "
     "version query, `lspci`) than its 60 seconds; for tests"},
    {"TZ", "the time zone of the event log's time stamps"},
};

/// The path as the documents show it: "/var/lib/zomek/journal/<bus ID>".
inline std::string documented_path_text(const DocumentedPath& entry) {
  std::string text = entry.path;
  if (!*entry.placeholder) return text;
  if (text.back() != '/') text += '/';
  return text + "<" + entry.placeholder + ">";
}
