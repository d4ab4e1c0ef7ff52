// The checks of the two images of a plan before the adapter's first write.
#include "update/image_check.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "common/format.h"
#include "common/host.h"
#include "common/sha256.h"
#include "inventory/viviz_AZA.h"

namespace {

constexpr size_t kDigestDigits = 64;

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

bool is_digest(std::string_view text) {
  if (text.size() != kDigestDigits) return false;
  for (char c : text)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The digest of name in the sums text (the first line naming it, "HEX  NAME" or "HEX *NAME",
// the name possibly with "./" in front), lower case; nothing when no line names it.
std::optional<std::string> listed_digest(const std::string& sums, const std::string& name) {
  std::istringstream lines(sums);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < kDigestDigits + 2 || line[kDigestDigits] != ' ') continue;
    std::string digest = line.substr(0, kDigestDigits);
    std::string listed = line.substr(kDigestDigits + 2);
    if (line[kDigestDigits + 1] != ' ' && line[kDigestDigits + 1] != '*') continue;
    if (!is_digest(digest) || (listed != name && listed != "./" + name)) continue;
    for (char& c : digest) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return digest;
  }
  return std::nullopt;
}

bool image_matches(const char* which, const std::string& name, const std::string& sums,
                   const std::string& bus_id, std::string* why) {
  std::optional<std::string> digest = listed_digest(sums, name);
  if (!digest)
    return fail(strformat("%s image %s for %s has no line in %s", which, name.c_str(),
                          bus_id.c_str(), kImageSums),
                why);
  std::string data;
  int err = 0;
  if (!host().read_file(g_FwDir + name, &data, &err))
    return fail(strformat("%s image %s for %s cannot be read for its checksum (%s)", which,
                          name.c_str(), bus_id.c_str(), strerror(err)),
                why);
  if (sha256_hex(data) != *digest)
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
  std::string sums;
  int err = 0;
  if (!host().read_file(kImageSums, &sums, &err)) {
    if (err == ENOENT) return true;
    return fail(strformat("%s cannot be read (%s)", kImageSums, strerror(err)), why);
  }
  return image_matches("main", plan.main_image, sums, plan.bus_id, why) &&
         image_matches("second", plan.second_image, sums, plan.bus_id, why);
}
