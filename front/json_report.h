// The one JSON document of a --json run, read from the run's outcome.
#pragma once

#include <optional>
#include <string>

#include "inventory/run_config.h"
#include "update/run_outcome.h"

/// What the document says beside the adapters.
struct DocumentContext {
  std::string version;
  std::string host;
  std::string directory;
  std::optional<std::string> catalogue_sha256;
  bool bundle_signed = false;              // SHA256SUMS.sig verified by an installed key
  std::optional<std::string> signing_key;  // that key's fingerprint
  std::optional<std::string> mode;     // "batch", "check", "current", "apply"; null when refused
  std::optional<std::string> error;    // why the run stopped, or null
  std::optional<bool> reboot_pending;  // null when the command line was refused
  int status = 0;
};

/// The document, one line and a newline. Texts that are not valid UTF-8 come out with
/// U+FFFD in place of the bad bytes; control characters are escaped.
std::string json_document(const RunOutcome& outcome, const DocumentContext& context);

/// "batch", "check", "current", "apply" or "history"; null for the modes only the legacy
/// grammar has.
std::optional<std::string> mode_name(Mode mode);
