// Tests of the JSON document: its fields, that they are the documented ones, and that any text
// becomes valid JSON.
#include "front/json_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>

#include "front/json_vocabulary.h"
#include "update/flash_history.h"

namespace {

using nlohmann::json;

// One adapter with every field set and one with only bus id, action, result and error, so the
// document shows both filled and null fields.
RunOutcome two_adapters() {
  RunOutcome outcome;
  AdapterOutcome flashed{.bus_id = "0000:05:00.0",
                         .identity_known = true,
                         .vendor = 0x8086,
                         .device = 0x24f0,
                         .subsystem_vendor = 0x8086,
                         .subsystem_device = 0x2628,
                         .card_type = "2628",
                         .name = "Ravev OPA HFI",
                         .installed = "10.9.0.0.208",
                         .offered = {"10.9.0.0.208", "10.10.0.0.300"},
                         .target = "10.10.0.0.300",
                         .action = "upgrade",
                         .result = AdapterResult::kFlashed,
                         .wrote = true};
  AdapterOutcome unusable{.bus_id = "0000:81:00.0",
                          .action = "none",
                          .result = AdapterResult::kUnusable,
                          .error = "no version"};
  outcome.adapters = {flashed, unusable};
  return outcome;
}

TEST(JsonDocument, HoldsEveryField) {
  DocumentContext context{.version = "1.0.0",
                          .host = "node01",
                          .directory = "/bundle",
                          .catalogue_sha256 = "ab12",
                          .bundle_signed = true,
                          .signing_key = "cd34",
                          .mode = "batch",
                          .status = 0};
  std::string text = json_document(two_adapters(), context);
  ASSERT_EQ(text.back(), '\n');
  // The only newline is the last character, so the document is a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  json doc = json::parse(text);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["zomek"], "1.0.0");
  EXPECT_EQ(doc["host"], "node01");
  EXPECT_EQ(doc["mode"], "batch");
  EXPECT_EQ(doc["bundle"], json({{"directory", "/bundle"},
                                 {"catalogue_sha256", "ab12"},
                                 {"signed", true},
                                 {"signing_key", "cd34"}}));
  EXPECT_EQ(doc["changed"], true);
  EXPECT_EQ(doc["reboot_required"], true);
  EXPECT_EQ(doc["status"], 0);
  EXPECT_TRUE(doc["error"].is_null());
  ASSERT_EQ(doc["adapters"].size(), 2u);
  const json& first = doc["adapters"][0];
  EXPECT_EQ(first["bus_id"], "0000:05:00.0");
  EXPECT_EQ(first["vendor"], "8086");
  EXPECT_EQ(first["device"], "24f0");
  EXPECT_EQ(first["subsystem_device"], "2628");
  EXPECT_EQ(first["offered"], json({"10.9.0.0.208", "10.10.0.0.300"}));
  EXPECT_EQ(first["target"], "10.10.0.0.300");
  EXPECT_EQ(first["action"], "upgrade");
  EXPECT_EQ(first["result"], "flashed");
  EXPECT_TRUE(first["error"].is_null());
  const json& second = doc["adapters"][1];
  EXPECT_TRUE(second["vendor"].is_null());
  EXPECT_TRUE(second["installed"].is_null());
  EXPECT_TRUE(second["name"].is_null());
  EXPECT_EQ(second["result"], "unusable");
  EXPECT_EQ(second["error"], "no version");
}

TEST(JsonDocument, RefusedCommandLineStillMakesADocument) {
  // A run refused on its command line: an empty outcome and a context with only version, error and
  // status.
  DocumentContext context{.version = "1.0.0", .error = "choose exactly one", .status = 1};
  json doc = json::parse(json_document(RunOutcome{}, context));
  EXPECT_TRUE(doc["mode"].is_null());
  EXPECT_TRUE(doc["bundle"]["catalogue_sha256"].is_null());
  EXPECT_EQ(doc["bundle"]["signed"], false);
  EXPECT_TRUE(doc["bundle"]["signing_key"].is_null());
  EXPECT_EQ(doc["adapters"], json::array());
  EXPECT_EQ(doc["changed"], false);
  EXPECT_EQ(doc["status"], 1);
  EXPECT_EQ(doc["error"], "choose exactly one");
}

TEST(JsonDocument, ControlCharactersAndBrokenUtf8StayValid) {
  RunOutcome outcome;
  // Control characters, a quote, a backslash and bytes that are not valid UTF-8, taken with an
  // explicit length.
  std::string garbage = std::string("v\x01\x1b[31m\n\"\\ \xff\xfe\xc3", 13) + "end";
  // The explicit length in offered keeps the embedded zero byte, which must come out escaped.
  outcome.adapters.push_back({.bus_id = "0000:05:00.0",
                              .name = "N\xe9ic\t",
                              .installed = garbage,
                              .offered = {std::string("\x80\x00", 2)},
                              .action = "none",
                              .result = AdapterResult::kSkipped});
  // The host name carries an invalid byte too.
  std::string text = json_document(outcome, {.host = "h\xff"});
  // Every byte before the final newline is at least 0x20, which shows the control characters were
  // escaped.
  for (unsigned char c : text.substr(0, text.size() - 1)) EXPECT_GE(c, 0x20) << text;
  json doc = json::parse(text);  // throws on anything that is not valid JSON and UTF-8
  std::string installed = doc["adapters"][0]["installed"];
  // The valid part at the front parses back unchanged.
  EXPECT_EQ(installed.rfind("v\x01\x1b[31m\n\"\\ ", 0), 0u);
  EXPECT_NE(installed.find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD for bad bytes
  EXPECT_EQ(installed.substr(installed.size() - 3), "end");
}

std::set<std::string> words(std::span<const JsonWord> table) {
  std::set<std::string> out;
  for (const JsonWord& word : table) out.insert(word.word);
  return out;
}

std::set<std::string> keys(const json& object) {
  std::set<std::string> out;
  for (const auto& item : object.items()) out.insert(item.key());
  return out;
}

TEST(JsonVocabulary, KeysAreTheDocumentedOnes) {
  json doc = json::parse(json_document(two_adapters(), {.catalogue_sha256 = "ab12"}));
  EXPECT_EQ(keys(doc), words(kDocumentKeys));
  EXPECT_EQ(keys(doc["bundle"]), words(kBundleKeys));
  for (const json& adapter : doc["adapters"]) EXPECT_EQ(keys(adapter), words(kAdapterKeys));
}

TEST(JsonVocabulary, EveryResultHasItsDocumentedName) {
  // The number of results is taken as kUnusable's value plus one, and kResultValues is indexed by
  // each result's value.
  constexpr size_t kResults = static_cast<size_t>(AdapterResult::kUnusable) + 1;
  ASSERT_EQ(std::size(kResultValues), kResults);
  for (size_t i = 0; i < kResults; ++i) {
    RunOutcome outcome;
    outcome.adapters.push_back({.action = "none", .result = static_cast<AdapterResult>(i)});
    json doc = json::parse(json_document(outcome, {}));
    EXPECT_EQ(doc["adapters"][0]["result"], kResultValues[i].word) << i;
  }
}

TEST(JsonVocabulary, EveryActionIsADocumentedOne) {
  struct Case {
    const char* name;
    std::vector<VersionTriple> offered;
    int32_t flags;
    std::string action;
  };
  // The installed version is 10.9.2 in every case: a newer offer gives upgrade, the same gives
  // rewrite, an older one gives downgrade unless the adapter is flagged incomplete, when it is
  // rewrite, and no offer gives none.
  const Case cases[] = {
      {"Newer", {{10, 9, 2}, {10, 10, 3}}, 0, "upgrade"},
      {"Same", {{10, 9, 2}}, 0, "rewrite"},
      {"OlderAfterAnIncompleteFlash", {{10, 8, 0}}, kNicIncomplete, "rewrite"},
      {"Older", {{10, 8, 0}}, 0, "downgrade"},
      {"Nothing", {}, 0, "none"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    nic_info nic{.pbus_info = "0000:05:00.0", .uCurROMmaj = 10, .uCurROMmin = 9, .uCurROMrel = 2};
    for (const VersionTriple& version : c.offered) nic.offered.push_back({.version = version});
    nic.flags = c.flags;
    std::string action = adapter_outcome(nic, "2628", "10.9.2", AdapterResult::kSkipped).action;
    EXPECT_EQ(action, c.action) << c.name;
    seen.insert(action);
  }
  // The actions seen must be exactly the documented ones, so each documented action needs a case
  // here.
  EXPECT_EQ(seen, words(kActionValues));
}

// The --history document and its entries hold the documented keys, and every result an entry
// can have is a documented one.
TEST(JsonVocabulary, HistoryKeysAreTheDocumentedOnes) {
  HistoryRun run{.run_id = "r", .host = "h", .boot_id = "b", .version = "1", .mode = "batch"};
  AdapterOutcome adapter{.bus_id = "0000:05:00.0", .target = "10.10.0.0.300"};
  // A start line for 0000:05:00.0 that no end line follows.
  std::string lines = history_line(run, adapter, 0, HistoryMark::kStart) + "\n";
  std::set<std::string> results;
  for (auto [result, step] :
       {std::pair{AdapterResult::kFlashed, ""}, std::pair{AdapterResult::kFailed, "-o"},
        std::pair{AdapterResult::kFailed, "check"}}) {
    adapter.result = result;
    adapter.failed_step = step;
    // Index 6 is the '5' of "0000:05:00.0", so the end lines name 06, 07 and 08, and the final
    // start 09.
    adapter.bus_id[6]++;  // one flash per adapter
    lines += history_line(run, adapter, 0, HistoryMark::kEnd);
  }
  adapter.bus_id[6]++;
  lines += history_line(run, adapter, 0, HistoryMark::kStart);
  // The listing reads these lines as one file named "history".
  HistoryListing listing = history_listing({{"history", lines}});
  json document = json::parse(history_document(listing, "1", "h", std::nullopt, 0));
  auto words = [](std::span<const JsonWord> table) {
    std::set<std::string> out;
    for (const JsonWord& w : table) out.insert(w.word);
    return out;
  };
  auto keys = [](const json& object) {
    std::set<std::string> out;
    for (const auto& item : object.items()) out.insert(item.key());
    return out;
  };
  EXPECT_EQ(keys(document), words(kHistoryDocumentKeys));
  for (const json& entry : document["entries"]) {
    EXPECT_EQ(keys(entry), words(kHistoryEntryKeys));
    results.insert(entry["result"].get<std::string>());
  }
  // The results of these entries together must be exactly the documented set.
  EXPECT_EQ(results, words(kHistoryResultValues));
}

}  // namespace
