// The checks of the bundle before anything from it runs.
#include "front/bundle_trust.h"

#include <string>
#include <vector>

#include "common/host.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/trusted_files.h"
#include "front/console.h"
#include "inventory/viviz_AZA.h"

namespace {

std::vector<std::string> overridden;

struct TrustedPath {
  const char* path;
  TrustedKind kind;
};
constexpr TrustedPath kBundlePaths[] = {
    {".", TrustedKind::kDirectory},
    {kFirmwareDirName, TrustedKind::kDirectory},
    {kEpromTool, TrustedKind::kRegularFile},
};

}  // namespace

bool bundle_is_trusted() {
  overridden.clear();
  std::vector<std::string> failures;
  for (const TrustedPath& p : kBundlePaths) {
    std::string why;
    if (!check_trusted_path(p.path, p.kind, &why)) failures.push_back(why);
  }
  if (failures.empty()) return true;
  if (host().environment(kTrustBundleVariable) == "1") {
    for (const std::string& why : failures) {
      overridden.push_back("ZOMEK_TRUST_BUNDLE=1: running from an untrusted bundle: " + why + "\n");
      output().err("zomek: warning: " + overridden.back());
    }
    return true;
  }
  for (const std::string& why : failures)
    output().err("zomek: refusing to run from an untrusted bundle: " + why + "\n");
  output().err(
      "zomek: nothing was run; fix the owner and mode, or set ZOMEK_TRUST_BUNDLE=1 to run "
      "anyway\n");
  return false;
}

void log_bundle_trust_override() {
  for (const std::string& text : overridden) log_fwupg_event(pfwupg_fout, kTagWarning, text);
}
