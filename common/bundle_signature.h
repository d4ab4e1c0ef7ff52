// What the bundle's signature check found, for the whole run, and the digests the signed
// SHA256SUMS lists: every later check of a bundle file holds the file to the text that was
// verified, never to a second read of SHA256SUMS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The file names a signed SHA256SUMS must list, beside every image the run may write.
inline constexpr char kCatalogueName[] = "NICFWData.xml";
inline constexpr char kEpromToolName[] = "hfi1_eprom";

struct BundleSignature {
  bool required = false;    // keys are installed: the bundle must be signed
  bool verified = false;    // ./nic_fw/SHA256SUMS.sig verified by an installed key
  std::string fingerprint;  // that key's fingerprint
  std::string key_file;     // and its file
  std::string sums;         // the verified SHA256SUMS text
};

/// The run's; nothing required until the check set it.
const BundleSignature& bundle_signature();
void set_bundle_signature(BundleSignature signature);
void forget_bundle_signature();

/// The digest the sums text lists for name (the first line naming it, "HEX  NAME" or
/// "HEX *NAME", the name possibly with "./" in front), lower case; nothing when no line names it.
std::optional<std::string> listed_digest(std::string_view sums, std::string_view name);

/// Whether digest is what the verified SHA256SUMS lists for name (a file of ./nic_fw/), when
/// the bundle is signed; always true otherwise. False with the reason, naming path.
bool matches_signed_digest(const std::string& path, std::string_view name,
                           const std::optional<std::string>& digest, std::string* why);
