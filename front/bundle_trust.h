// The checks of the bundle before anything from it runs.
#pragma once

#include <string>
#include <vector>

/// Checks the working directory, ./nic_fw/, its EPROM tool, the catalogue and SHA256SUMS, with
/// every directory above them (trusted_files.h), before any mode starts. A failure is reported on
/// standard error and ends the run with status 1 before anything is run or written, unless
/// ZOMEK_TRUST_BUNDLE=1 overrides it: then each failure is a warning, said on standard error and
/// handed back in *overridden for the event log. False, with the first failure in *why: do not go
/// on.
bool bundle_is_trusted(std::vector<std::string>* overridden, std::string* why);

/// Whether the working directory holds a firmware bundle: ./nic_fw/ with its EPROM tool.
/// False with "no firmware bundle in DIR" in *why, after saying so and what is missing on
/// standard error.
bool bundle_is_present(std::string* why);
