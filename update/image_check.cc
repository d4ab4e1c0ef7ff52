// The checks of the two images of a plan before the adapter's first write.
#include "update/image_check.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/bundle_signature.h"
#include "common/console.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/sha256.h"
#include "common/trusted_files.h"
#include "inventory/viviz_AZA.h"

namespace {

bool fail(std::string text, std::string* why) {
  *why = std::move(text);
  return false;
}

bool usable_name(const char* which, const std::string& name, const std::string& bus_id,
                 std::string* why) {
  const char* flaw = name.find('/') != std::string::npos ? "it holds a \"/\""
                     : name.front() == '-'               ? "it starts with \"-\""
                     : name == "." || name == ".."       ? "it names a directory"
                                                         : nullptr;
  if (!flaw) return true;
  return fail(strformat("%s image file name \"%s\" in the catalogue for %s is not usable: %s",
                        which, name.c_str(), bus_id.c_str(), flaw),
              why);
}

// A file's whole text, read from fd.
bool read_all(int fd, std::string* text, int* err) {
  char buffer[65536];
  long n;
  while ((n = host().read_some(fd, buffer, sizeof buffer, err)) > 0)
    text->append(buffer, static_cast<size_t>(n));
  return n == 0;
}

// The SHA256SUMS text: the signed one when the bundle is signed, else read here; nothing when
// there is none. Its owner and mode were checked with the bundle; here it must still be a
// regular file that opens without waiting.
bool read_sums(std::optional<std::string>* sums, std::string* why) {
  if (bundle_signature().verified) {
    *sums = bundle_signature().sums;
    return true;
  }
  std::string warning;
  OpenError err;
  Fd fd(open_trusted_input(kImageSums, trust_override_set(), &warning, &err));
  if (!fd && err.errnum == ENOENT && !err.refused) return true;
  if (!fd)
    return fail(
        err.refused ? err.text : strformat("%s cannot be read (%s)", kImageSums, err.text.c_str()),
        why);
  std::string text;
  int error = 0;
  if (!read_all(fd.get(), &text, &error))
    return fail(strformat("%s cannot be read (%s)", kImageSums, strerror(error)), why);
  *sums = std::move(text);
  return true;
}

// The image under the trust rule and, with SHA256SUMS, its digest taken from the very file
// that was checked. A missing image without SHA256SUMS is left to the tool to report.
bool image_usable(const char* which, const std::string& name,
                  const std::optional<std::string>& sums, const std::string& bus_id,
                  std::string* why) {
  std::optional<std::string> digest;
  if (sums && !(digest = listed_digest(*sums, name)))
    return fail(strformat("%s image %s for %s has no line in %s", which, name.c_str(),
                          bus_id.c_str(), kImageSums),
                why);
  std::string path = g_FwDir + name;
  std::string warning;
  OpenError err;
  Fd fd(open_trusted_input(path, trust_override_set(), &warning, &err));
  if (!fd && err.refused)
    return fail(strformat("%s image %s for %s is not usable: %s", which, name.c_str(),
                          bus_id.c_str(), err.text.c_str()),
                why);
  if (!fd && !sums && err.errnum == ENOENT) return true;
  if (!fd)
    return fail(strformat("%s image %s for %s cannot be read for its checksum (%s)", which,
                          name.c_str(), bus_id.c_str(), err.text.c_str()),
                why);
  if (!warning.empty()) {
    std::string text = "ZOMEK_TRUST_BUNDLE=1: using an untrusted image: " + warning + "\n";
    output().err("zomek: warning: " + text);
    log_fwupg_event(pfwupg_fout, kTagWarning, text);
  }
  if (!sums) return true;
  std::optional<std::string> actual = cached_file_sha256(path, fd.get());
  if (!actual)
    return fail(strformat("%s image %s for %s cannot be read for its checksum (%s)", which,
                          name.c_str(), bus_id.c_str(), strerror(EIO)),
                why);
  if (*actual != *digest)
    return fail(strformat("%s image %s for %s does not match its SHA-256 in %s", which,
                          name.c_str(), bus_id.c_str(), kImageSums),
                why);
  return true;
}

}  // namespace

bool images_fit_to_write(const FlashPlan& plan, std::string* why) {
  if (!usable_name("main", plan.main_image, plan.bus_id, why) ||
      !usable_name("second", plan.second_image, plan.bus_id, why))
    return false;
  std::optional<std::string> sums;
  return read_sums(&sums, why) && image_usable("main", plan.main_image, sums, plan.bus_id, why) &&
         image_usable("second", plan.second_image, sums, plan.bus_id, why);
}
