// The checks of the bundle before anything from it runs.
#include "front/bundle_trust.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/trusted_files.h"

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
