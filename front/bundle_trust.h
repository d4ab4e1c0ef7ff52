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

/// With a key installed (/etc/zomek/keys), the bundle must be signed: ./nic_fw/SHA256SUMS.sig
/// verified by an installed key over ./nic_fw/SHA256SUMS, which must list the catalogue and the
/// EPROM tool with the digests of the catalogue and of the tool as opened for this run. The
/// finding is kept for the run (common/bundle_signature.h). A failure ends a run that writes
/// (flashing): said on standard error, false with the reason in *why, whatever
/// ZOMEK_TRUST_BUNDLE says. A run that writes nothing is warned on standard error and goes on.
/// Keys that are not used are warned about either way; every warning is also handed back in
/// *warnings for the event log. With no key installed, nothing is required.
bool bundle_signature_accepted(bool flashing, std::vector<std::string>* warnings, std::string* why);
