// The metrics text. Every value comes from the outcome and the context; nothing is read here.
#include "update/metrics.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/format.h"

namespace {

using Labels = std::vector<std::pair<const char*, std::string>>;

// One family to print: what refers to its entry in kMetricFamilies, and each sample pairs its
// labels, empty for an unlabelled gauge, with its value.
struct Family {
  const MetricFamily& what;
  std::vector<std::pair<Labels, long long>> samples;
};

// The HELP text as one sentence, as the exposition format shows it.
std::string help_text(const char* help) {
  std::string text = help;
  // Capitalises a leading ASCII lowercase letter and adds a full stop: "how long that run took, in
  // seconds" becomes "How long that run took, in seconds.".
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = text[0] - 'a' + 'A';
  return text + ".";
}

std::string labels_text(const Labels& labels) {
  if (labels.empty()) return "";
  std::string text = "{";
  for (const auto& [name, value] : labels)
    text +=
        strformat("%s%s=\"", text.size() > 1 ? "," : "", name) + metric_label_value(value) + "\"";
  return text + "}";
}

std::string family_text(const Family& family) {
  // An empty family prints nothing, not even HELP and TYPE: with no adapters the three adapter
  // families vanish, and zomek_bundle_info vanishes when the catalogue was not read.
  if (family.samples.empty()) return "";
  const char* name = family.what.name;
  std::string text =
      strformat("# HELP %s %s\n# TYPE %s gauge\n", name, help_text(family.what.help).c_str(), name);
  for (const auto& [labels, value] : family.samples)
    text += name + labels_text(labels) + " " + std::to_string(value) + "\n";
  return text;
}

// The catalogue offers a version this run did not write (or --check would write).
bool update_pending(const AdapterOutcome& a) {
  // kWouldFlash counts as pending, and so does an upgrade that this run did not finish as
  // kFlashed.
  return a.result == AdapterResult::kWouldFlash ||
         (a.action == "upgrade" && a.result != AdapterResult::kFlashed);
}

std::vector<Family> adapter_families(const RunOutcome& outcome) {
  Family info{kMetricFamilies[kAdapterInfo], {}};
  Family pending{kMetricFamilies[kUpdatePending], {}};
  Family incomplete{kMetricFamilies[kIncompleteFlash], {}};
  // Each adapter adds one sample to each of the three families, in the order of the outcome; an
  // unknown installed version or target becomes an empty label.
  for (const AdapterOutcome& a : outcome.adapters) {
    Labels bus = {{"bus_id", a.bus_id}};
    info.samples.push_back({{{"bus_id", a.bus_id},
                             {"card_type", a.card_type},
                             {"installed", a.installed.value_or("")},
                             {"target", a.target.value_or("")},
                             {"action", a.action}},
                            1});
    pending.samples.emplace_back(bus, update_pending(a) ? 1 : 0);
    incomplete.samples.emplace_back(bus, a.incomplete ? 1 : 0);
  }
  return {info, pending, incomplete};
}

}  // namespace

std::string metric_label_value(std::string_view text) {
  // Through nlohmann's UTF-8 check: bytes that are not UTF-8 become U+FFFD.
  nlohmann::json quoted =
      nlohmann::json::parse(nlohmann::json(std::string(text))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string escaped;
  // Only backslash, double quote and newline are escaped, so a"b plus a newline becomes a\"b\n;
  // other control bytes such as a tab pass through unchanged.
  for (char c : quoted.get<std::string>()) {
    if (c == '\\' || c == '"')
      escaped += {'\\', c};
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

std::string metrics_text(const RunOutcome& outcome, const MetricsContext& context) {
  std::vector<Family> families = adapter_families(outcome);
  // The run-level families each get one unlabelled sample and follow the adapter families, in the
  // order of MetricIndex.
  families.push_back({kMetricFamilies[kRebootPending], {{{}, context.reboot_pending ? 1 : 0}}});
  families.push_back({kMetricFamilies[kLastRunStatus], {{{}, context.status}}});
  families.push_back({kMetricFamilies[kLastRunTimestamp], {{{}, context.finished}}});
  families.push_back({kMetricFamilies[kLastRunDuration], {{{}, context.duration}}});
  Family bundle{kMetricFamilies[kBundleInfo], {}};
  if (context.catalogue_sha256)
    bundle.samples.push_back({{{"catalogue_sha256", *context.catalogue_sha256}}, 1});
  families.push_back(bundle);
  std::string text;
  for (const Family& family : families) text += family_text(family);
  return text;
}

bool write_metrics_file(const std::string& path, const std::string& text, std::string* err) {
  // Mode 0644 lets the exporter's own user read the file; the owner is left as it is, and no
  // directory sync is required.
  return write_file_atomically(
      path, text, {.mode = 0644, .owner = std::nullopt, .directory_sync_required = false}, err);
}
