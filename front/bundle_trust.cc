// The checks of the bundle before anything from it runs.
#include "front/bundle_trust.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/bundle_signature.h"
#include "common/eprom_tool.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/sha256.h"
#include "common/signature.h"
#include "common/trusted_files.h"
#include "inventory/catalog.h"

namespace {

struct TrustedPath {
  const char* path;
  TrustedKind kind;
};
constexpr TrustedPath kBundlePaths[] = {
    {".", TrustedKind::kDirectory},          {kFirmwareDirName, TrustedKind::kDirectory},
    {kEpromTool, TrustedKind::kRegularFile}, {kCatalogueFile, TrustedKind::kAnyKind},
    {kImageSums, TrustedKind::kRegularFile},
};

// SHA256SUMS lists a digest per line: far below this for any bundle.
constexpr size_t kMaxSumsBytes = size_t{1} << 20;
// A signature of any accepted key fits many times over.
constexpr size_t kMaxSignatureBytes = size_t{64} << 10;

bool fail(std::string text, std::string* why) {
  *why = std::move(text);
  return false;
}

// A file of the signed bundle, read whole under the trust rule (ZOMEK_TRUST_BUNDLE=1 lets its
// owner and mode pass: the signature decides).
bool read_signed_file(const char* path, size_t max_bytes, std::string* text, std::string* why) {
  std::string warning;
  OpenError err;
  Fd fd(open_trusted_input(path, trust_override_set(), &warning, &err));
  if (!fd && err.errnum == ENOENT && !err.refused)
    return fail(strformat("%s does not exist", path), why);
  if (!fd) return fail(err.refused ? err.text : strformat("%s: %s", path, err.text.c_str()), why);
  if (read_bounded(fd.get(), max_bytes, text, why)) return true;
  return fail(strformat("%s %s", path, why->c_str()), why);
}

// Whether the signed SHA256SUMS covers the catalogue and the tool that runs.
bool covers_catalogue_and_tool(std::string* why) {
  return matches_signed_digest(kCatalogueFile, kCatalogueName, file_sha256(kCatalogueFile), why) &&
         matches_signed_digest(kEpromTool, kEpromToolName, eprom_tool_sha256(), why);
}

// Whether the signed SHA256SUMS covers every image the catalogue names to be written, with the
// digest of the file as opened under the trust rule. Which of them this run writes is known
// only once the adapters were asked; all are checked before anything runs. A catalogue that
// cannot be read is left to the mode, which reports it and writes nothing from it.
bool covers_images(std::string* why) {
  std::string err;
  XmlRefusal refusal;
  xmlTextReaderPtr reader = open_xml_reader(kCatalogueFile, kCatalogueBounds, &refusal, &err);
  if (!reader) return true;
  std::vector<std::string> names = catalogue_image_names(reader);
  close_xml_reader(reader);
  for (const std::string& name : names) {
    std::string path = std::string(kFirmwareDir) + name, warning;
    OpenError refusal;
    Fd fd(open_trusted_input(path, trust_override_set(), &warning, &refusal));
    if (!fd && refusal.refused) return fail(refusal.text, why);
    std::optional<std::string> digest;
    if (fd) digest = cached_file_sha256(path, fd.get());
    if (!matches_signed_digest(path, name, digest, why)) return false;
  }
  return true;
}

// The signature check itself: the run's finding, or false with the reason.
bool verify_bundle(const KeyRing& ring, std::string* why) {
  if (!ring.untrusted.empty())
    return fail("the keys directory is not trusted: " + ring.untrusted, why);
  std::string signature, sums;
  if (!read_signed_file(kImageSumsSignature, kMaxSignatureBytes, &signature, why) ||
      !read_signed_file(kImageSums, kMaxSumsBytes, &sums, why))
    return fail("the bundle is not signed: " + *why, why);
  const PublicKey* key = verifying_key(ring, sums, signature);
  if (!key)
    return fail(strformat("%s: %s", kImageSumsSignature,
                          ring.keys.empty() ? "no usable key is installed to verify it"
                                            : "no installed key verifies it"),
                why);
  set_bundle_signature({true, true, key->fingerprint, key->file, std::move(sums)});
  return covers_catalogue_and_tool(why) && covers_images(why);
}

}  // namespace

bool bundle_is_trusted(std::vector<std::string>* overridden, std::string* why) {
  overridden->clear();
  std::vector<std::string> failures;
  for (const TrustedPath& p : kBundlePaths) {
    std::vector<std::string> found;
    check_trusted_path(p.path, p.kind, &found);
    for (std::string& why : found)  // a directory above several of them fails once
      if (std::find(failures.begin(), failures.end(), why) == failures.end())
        failures.push_back(std::move(why));
  }
  if (failures.empty()) return true;
  if (trust_override_set()) {
    for (const std::string& failure : failures) {
      overridden->push_back("ZOMEK_TRUST_BUNDLE=1: running from an untrusted bundle: " + failure +
                            "\n");
      output().err("zomek: warning: " + overridden->back());
    }
    return true;
  }
  for (const std::string& failure : failures)
    output().err("zomek: refusing to run from an untrusted bundle: " + failure + "\n");
  *why = "untrusted bundle: " + failures.front();
  output().err(
      "zomek: nothing was run; fix the owner and mode, or set ZOMEK_TRUST_BUNDLE=1 to run "
      "anyway\n");
  return false;
}

bool bundle_is_present(std::string* why) {
  for (const char* path : {kFirmwareDirName, kEpromTool}) {
    struct stat st;
    int error = 0;
    if (host().path_status(path, &st, &error)) continue;
    *why = "no firmware bundle in " + host().working_directory();
    output().err(strformat("zomek: %s\nzomek: %s: %s\n", why->c_str(), path, strerror(error)));
    return false;
  }
  return true;
}

bool bundle_signature_accepted(bool flashing, std::vector<std::string>* warnings,
                               std::string* why) {
  warnings->clear();
  forget_bundle_signature();
  KeyRing ring = read_installed_keys();
  for (const std::string& unusable : ring.unusable) {
    warnings->push_back("key not used: " + unusable + "\n");
    output().err("zomek: warning: " + warnings->back());
  }
  if (!ring.installed) return true;
  std::string failure;
  if (verify_bundle(ring, &failure)) return true;
  BundleSignature unverified;
  unverified.required = true;
  set_bundle_signature(unverified);
  if (!flashing) {
    warnings->push_back("bundle signature: " + failure +
                        "; going on, as this run writes nothing\n");
    output().err("zomek: warning: " + warnings->back());
    return true;
  }
  *why = "bundle signature: " + failure;
  output().err("zomek: refusing to flash from this bundle: " + failure + "\n");
  output().err(
      "zomek: nothing was run; sign the bundle's SHA256SUMS with an installed key "
      "(ZOMEK_TRUST_BUNDLE "
      "does not override a signature)\n");
  return false;
}
