// The JSON document: schema 1.
#include "front/json_report.h"

#include <nlohmann/json.hpp>

#include "common/format.h"

namespace {

using nlohmann::json;

// Absent text becomes JSON null rather than an empty string.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Four lowercase hex digits of the low 16 bits, e.g. 0x8086 gives "8086" and 0x12345 gives "2345";
// null when the identity is unknown.
json hex4(bool known, uint32_t value) {
  return known ? json(strformat("%04x", value & 0xffff)) : json(nullptr);
}

// One identity_known flag nulls all four ids together; an empty card_type is null as well.
json adapter_object(const AdapterOutcome& a) {
  return {
      {"bus_id", a.bus_id},
      {"vendor", hex4(a.identity_known, a.vendor)},
      {"device", hex4(a.identity_known, a.device)},
      {"subsystem_vendor", hex4(a.identity_known, a.subsystem_vendor)},
      {"subsystem_device", hex4(a.identity_known, a.subsystem_device)},
      {"card_type", a.card_type.empty() ? json(nullptr) : json(a.card_type)},
      {"name", optional_text(a.name)},
      {"installed", optional_text(a.installed)},
      {"offered", a.offered},
      {"target", optional_text(a.target)},
      {"action", a.action},
      {"incomplete", a.incomplete},
      {"result", result_name(a.result)},
      {"error", optional_text(a.error)},
  };
}

}  // namespace

std::string json_document(const RunOutcome& outcome, const DocumentContext& context) {
  json adapters = json::array();
  for (const AdapterOutcome& adapter : outcome.adapters)
    adapters.push_back(adapter_object(adapter));
  // reboot_required is given the same value as changed, and an unset reboot_pending comes out as
  // null.
  json document = {
      {"schema", 1},
      {"zomek", context.version},
      {"host", context.host},
      {"mode", optional_text(context.mode)},
      {"bundle",
       {{"directory", context.directory},
        {"catalogue_sha256", optional_text(context.catalogue_sha256)},
        {"signed", context.bundle_signed},
        {"signing_key", optional_text(context.signing_key)}}},
      {"adapters", adapters},
      {"changed", outcome.changed()},
      {"reboot_required", outcome.changed()},
      {"reboot_pending", context.reboot_pending ? json(*context.reboot_pending) : json(nullptr)},
      {"error", optional_text(context.error)},
      {"status", context.status},
  };
  // Indent -1 keeps the document on one line, with control characters escaped; ensure_ascii false
  // leaves UTF-8 as it is, and the replace handler puts U+FFFD for invalid bytes instead of
  // throwing.
  return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// kUpdate and kDiscover fall through to nullopt, which the document writes as "mode": null.
std::optional<std::string> mode_name(Mode mode) {
  switch (mode) {
    case Mode::kBatch:
      return "batch";
    case Mode::kCheck:
      return "check";
    case Mode::kCurrent:
      return "current";
    case Mode::kApply:
      return "apply";
    case Mode::kHistory:
      return "history";
    case Mode::kUpdate:
    case Mode::kDiscover:
      break;
  }
  return std::nullopt;
}
