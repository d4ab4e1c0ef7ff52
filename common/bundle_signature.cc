// The run's signature state and the digests of SHA256SUMS.
#include "common/bundle_signature.h"

#include <cctype>

#include "common/format.h"
#include "common/paths.h"

namespace {

// A SHA-256 digest in hexadecimal is 64 digits. listed_digest reads each line's digest from column
// 0 and expects the separator at exactly this index.
constexpr size_t kDigestDigits = 64;

// The run's single signature state. It starts default-constructed (required and verified false,
// texts empty) until set_bundle_signature replaces it; forget_bundle_signature puts it back.
BundleSignature g_signature;

bool is_digest(std::string_view text) {
  // Both upper- and lower-case digits pass here; listed_digest lowers the case afterwards.
  if (text.size() != kDigestDigits) return false;
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

const BundleSignature& bundle_signature() { return g_signature; }

void set_bundle_signature(BundleSignature signature) { g_signature = std::move(signature); }

void forget_bundle_signature() { g_signature = BundleSignature(); }

// Cuts one line at a time off the front of sums, so the first matching line wins and any later
// duplicate is never seen. Example: "<64 hex digits> *./NICFWData.xml\r" loses its \r, has its
// separators checked at index 64 and 65, and has the "./" dropped from the name. When name is
// "NICFWData.xml", the digest comes back in lower case.
std::optional<std::string> listed_digest(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    size_t end = sums.find('\n');
    std::string_view line = sums.substr(0, end);
    // A final line with no newline empties sums, which ends the loop after this pass.
    sums = end == std::string_view::npos ? std::string_view() : sums.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line shorter than 66 characters cannot hold a digest, a separator and a name.
    if (line.size() < kDigestDigits + 2 || line[kDigestDigits] != ' ') continue;
    if (line[kDigestDigits + 1] != ' ' && line[kDigestDigits + 1] != '*') continue;
    std::string_view digest = line.substr(0, kDigestDigits);
    std::string_view listed = line.substr(kDigestDigits + 2);
    if (listed.substr(0, 2) == "./") listed.remove_prefix(2);
    if (!is_digest(digest) || listed != name) continue;
    std::string lower(digest);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  return std::nullopt;
}

bool matches_signed_digest(const std::string& path, std::string_view name,
                           const std::optional<std::string>& digest, std::string* why) {
  // An unverified state lets every file pass whatever digest is given; only verified is tested
  // here, not required.
  if (!g_signature.verified) return true;
  std::optional<std::string> listed = listed_digest(g_signature.sums, name);
  // The order of the checks decides the reason. A name missing from the sums is reported even when
  // the file also could not be read.
  if (!listed)
    *why = strformat("%s has no line in the signed %s", path.c_str(), kImageSums);
  else if (!digest)
    *why = strformat("%s cannot be read for its checksum", path.c_str());
  else if (*digest != *listed)
    *why = strformat("%s does not match its SHA-256 in the signed %s", path.c_str(), kImageSums);
  else
    return true;
  return false;
}
