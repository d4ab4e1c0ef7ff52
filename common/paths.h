// Every file and directory zomek reads or writes, and every environment variable it reads:
// one definition each. The code, the tests and the manual page's generated sections use these.
#pragma once

/// The firmware bundle, relative to the working directory.
inline constexpr char kFirmwareDir[] = "./nic_fw/";
inline constexpr char kFirmwareDirName[] = "./nic_fw";
inline constexpr char kCatalogueFile[] = "./nic_fw/NICFWData.xml";
inline constexpr char kImageSums[] = "./nic_fw/SHA256SUMS";
inline constexpr char kEpromTool[] = "./nic_fw/hfi1_eprom";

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
/// The file the system's own tools (motd, needrestart) watch.
inline constexpr char kSystemRebootMarker[] = "/run/reboot-required";

/// The flash journal: one record per adapter written.
inline constexpr char kJournalDirectory[] = "/var/lib/zomek/journal";
/// The mode the journal directory and its parent are made with when missing.
inline constexpr unsigned kJournalDirectoryMode = 0700;

/// One directory per PCI function, named by its bus ID.
inline constexpr char kSysfsPciDevices[] = "/sys/bus/pci/devices";

/// Set to "1": run from a bundle that fails its trust check, with a warning.
inline constexpr char kTrustBundleVariable[] = "ZOMEK_TRUST_BUNDLE";
/// Whole seconds, 1 to 60: a shorter limit for read-only queries (for tests).
inline constexpr char kQueryTimeoutVariable[] = "ZOMEK_QUERY_TIMEOUT";
