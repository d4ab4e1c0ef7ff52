// The words of the --json document: its keys and every value of "action" and "result", each
// with what it means. README and zomek(8) show these; json_report_test holds the builder to them.
#pragma once

/// One key or value and what it means. `x` marks a literal word.
struct JsonWord {
  // The literal key or value text. Every entry is lower-case letters, digits and underscores, as
  // in reboot_required or catalogue_sha256.
  const char* word;
  // Prose for people. It may name other keys or values in backticks, point to a later table with
  // "(below)", and say when the value is null.
  const char* meaning;
};

// Keys of the top-level object of a run's document. The mode values listed are the four run modes,
// and --history has its own layout in kHistoryDocumentKeys. A refused command line still gets this
// document when --json was on it, because parse_long_options sets config.json before it refuses;
// mode and reboot_pending are then null. "changed" counts any write at all, while
// "reboot_required" counts only a write that takes effect at the next reboot.
inline constexpr JsonWord kDocumentKeys[] = {
    {"schema", "`1`, the version of this layout"},
    {"zomek", "zomek's version"},
    {"host", "the host name"},
    {"mode", "`batch`, `check`, `current` or `apply`; null for a refused command line"},
    {"bundle", "the firmware bundle (below)"},
    {"adapters", "one object per adapter in bus order, or per report device for `--apply` (below)"},
    {"changed", "whether any image was written to any adapter"},
    {"reboot_required", "whether the run wrote an image that takes effect at the next reboot"},
    {"reboot_pending",
     "whether firmware flashed since the last boot (by this run or an earlier one) waits for a "
     "reboot; null for a refused command line"},
    {"error", "why the run stopped, or null"},
    {"status", "the exit status"},
};

// Keys of the "bundle" object. catalogue_sha256 and signing_key can be null, but "signed" is
// always a boolean. It is false when no key is installed and also when no installed key verified
// the signature file.
inline constexpr JsonWord kBundleKeys[] = {
    {"directory", "the working directory, which holds `nic_fw/`"},
    {"catalogue_sha256", "the SHA-256 of the catalogue, or null when it was not read"},
    {"signed",
     "whether `nic_fw/SHA256SUMS.sig` was verified by a key installed in `/etc/zomek/keys/` "
     "(always false when no key is installed)"},
    {"signing_key",
     "the fingerprint of the key that verified it (the SHA-256 of its DER public key, in hex), "
     "or null"},
};

// Keys of each element of "adapters". The four PCI ID keys share one form, four lower-case hex
// digits or null, so an ID of 0x1a2b appears as "1a2b". "offered" lists versions lowest first.
// "action" and "result" take the values of kActionValues and kResultValues, and "target" is null
// when nothing is written or to be written.
inline constexpr JsonWord kAdapterKeys[] = {
    {"bus_id", "the PCI bus ID"},
    {"vendor", "the PCI vendor ID, four lower-case hex digits, or null when unread"},
    {"device", "the PCI device ID, likewise"},
    {"subsystem_vendor", "the PCI subsystem vendor ID, likewise"},
    {"subsystem_device", "the PCI subsystem device ID, likewise"},
    {"card_type", "the card type, or null when unread"},
    {"name", "the name of the first fitting catalogue entry, or null"},
    {"installed", "the version the adapter runs, or null when unread"},
    {"offered", "the versions the catalogue offers for it, lowest first"},
    {"target", "the version written, or to be written, or null"},
    {"action", "what the catalogue offers (below)"},
    {"incomplete", "whether its last flash did not complete (the flash journal says so)"},
    {"result", "what the run did (below)"},
    {"error", "why the adapter was not flashed or failed, or null"},
};

// Values of an adapter's "action", which describe what the catalogue allows and not what the run
// did; "result" records that. A catalogue offering only the running version gives "rewrite", and
// so does an incomplete last flash. With --apply, an adapter the report does not select gives
// "none".
inline constexpr JsonWord kActionValues[] = {
    {"upgrade", "the catalogue offers a newer version"},
    {"rewrite", "it offers the running version, or the last flash did not complete"},
    {"downgrade", "it offers only older versions"},
    {"none", "it offers nothing for this adapter, or (`--apply`) the report does not select it"},
};

/// In the order of AdapterResult.
inline constexpr JsonWord kResultValues[] = {
    {"flashed", "both images were written"},
    {"would_flash", "`--check`: it would be flashed"},
    {"skipped", "nothing to write: up to date, answered no, or not selected"},
    {"failed", "a flash was tried and failed (see `error`)"},
    {"not_reached", "the run stopped before this adapter"},
    {"unusable", "its version or card type could not be read"},
};

/// The document of `--history --json`.
inline constexpr JsonWord kHistoryDocumentKeys[] = {
    {"schema", "`1`, the version of this layout"},
    {"zomek", "zomek's version"},
    {"host", "the host name"},
    {"mode", "`history`"},
    {"entries", "one object per flash, oldest first (below)"},
    {"warnings", "the damaged lines skipped, and the history files that could not be read"},
    {"error", "why a history file could not be read, or null"},
    {"status", "the exit status"},
};

/// Each flash in the history; its start line and its end line hold the same keys.
inline constexpr JsonWord kHistoryEntryKeys[] = {
    {"run_id", "the ID of the run that flashed, one per run"},
    {"time", "when the flash started, UTC, as `2026-06-13T12:00:00Z`"},
    {"host", "the host name"},
    {"boot_id", "the boot the flash happened in"},
    {"zomek", "zomek's version"},
    {"mode", "`update` (the legacy update forms), `batch` or `apply` (`-u` and `--apply`)"},
    {"bus_id", "the PCI bus ID"},
    {"card_type", "the card type"},
    {"from", "the version before, or null when unread"},
    {"to", "the version flashed"},
    {"images", "the two image files"},
    {"catalogue_sha256", "the SHA-256 of the catalogue, or null when it was not read"},
    {"signed", "whether an installed key verified `nic_fw/SHA256SUMS.sig` for that run"},
    {"signing_key", "that key's fingerprint (the SHA-256 of its DER public key, in hex), or null"},
    {"result", "what the flash came to (below)"},
    {"step",
     "where a failed flash stopped: `prepare` (before the EPROM tool ran: image names, "
     "digests, bus ID, the tool's trust, the journal), `-o`, `-b` or `check`; else null"},
    {"reason", "why it failed, or null"},
    {"seconds", "how long it took, or null when it never ended"},
};

// Values of a history entry's "result", one per flash rather than per run. "check_failed" means
// both images were written but the version read back differs. "interrupted" marks a flash that
// started and never ended, so its "seconds" is null.
inline constexpr JsonWord kHistoryResultValues[] = {
    {"flashed", "both images were written and the adapter reports the version"},
    {"failed", "a step failed (see `step` and `reason`)"},
    {"check_failed", "both images were written, but the adapter reports another version"},
    {"interrupted", "the flash started and never ended: zomek was killed or the host went down"},
};
