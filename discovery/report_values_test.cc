// Tests of the computed report values: the recommendation, the highest version, bus parts.
#include "discovery/report_values.h"

#include <gtest/gtest.h>

#include <vector>

#include "inventory/versions.h"
#include "inventory/viviz_AZA.h"

namespace {

// Builds one adapter whose running ROM version is parsed from text and whose catalogue offers one
// entry per listed version, in list order; it is usable unless flags say otherwise.
nic_info adapter(const char* running, const std::vector<const char*>& offered,
                 int flags = kNicUsable) {
  nic_info nic;
  VersionTriple v = parse_version(running);
  nic.uCurROMmaj = v.major, nic.uCurROMmin = v.minor, nic.uCurROMrel = v.release;
  // emplace_back returns the new default entry, so only its version is set.
  for (const char* text : offered) nic.offered.emplace_back().version = parse_version(text);
  nic.flags = flags;
  return nic;
}

struct RecommendationCase {
  const char* name;
  const char* running;
  std::vector<const char*> offered;
  const char* type;
  int flags;
  const char* action;
  const char* version;
};

class Recommendation : public testing::TestWithParam<RecommendationCase> {};

// The cases pin the comparison: "10.0.0" must beat "9.9.9" and "10.10.0" must beat "10.9.0", which
// a text comparison would get wrong, and the action follows the highest entry, not the first equal
// one. The version is computed even when the action is empty, because the type and the usable flag
// decide only the action.
TEST_P(Recommendation, ActionAndVersionAgree) {
  const RecommendationCase& c = GetParam();
  // The test relies on reset_run_state leaving g_ninfo empty, so the adapter pushed next is at
  // index 0.
  reset_run_state();
  g_ninfo.push_back(adapter(c.running, c.offered, c.flags));
  EXPECT_EQ(recommend_XML_FW_action(c.type, 0), c.action);
  EXPECT_EQ(build_XML_FW_item_version(c.type, 0), c.version);
  EXPECT_EQ(build_XML_FW_item_active_version(c.type, 0), version_text(parse_version(c.running)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Recommendation,
    testing::Values(
        RecommendationCase{"NewerRelease", "1.2.3", {"1.2.3", "1.2.4"}, "ROM", kNicUsable,
                           "upgrade", "1.2.4"},
        RecommendationCase{"SameAndOlder", "1.2.3", {"1.2.3", "1.1.9"}, "ROM", kNicUsable,
                           "rewrite", "1.2.3"},
        RecommendationCase{"AllOlder", "1.2.3", {"1.2.2", "0.9.9"}, "ROM", kNicUsable,
                           "downgrade", "1.2.2"},
        RecommendationCase{"GreaterMinorSmallerRelease", "1.2.3", {"1.3.0"}, "ROM", kNicUsable,
                           "upgrade", "1.3.0"},
        RecommendationCase{"OlderMajor", "2.0.0", {"1.9.9"}, "ROM", kNicUsable, "downgrade",
                           "1.9.9"},
        RecommendationCase{"TwoDigitMajorIsHighest", "9.9.9", {"9.9.9", "10.0.0"}, "ROM",
                           kNicUsable, "upgrade", "10.0.0"},
        RecommendationCase{"TwoDigitMinorIsHighest", "10.9.0", {"10.10.0", "10.9.0"}, "ROM",
                           kNicUsable, "upgrade", "10.10.0"},
        RecommendationCase{"NewerFoundAfterEqual", "1.0.0", {"1.0.0", "0.5.0", "1.0.1"}, "ROM",
                           kNicUsable, "upgrade", "1.0.1"},
        RecommendationCase{"NoCatalogueEntry", "1.2.3", {}, "ROM", kNicUsable, "Nothing", ""},
        RecommendationCase{"TypeContainingROM", "1.2.3", {"1.2.4"}, "OPROM", kNicUsable, "upgrade",
                           "1.2.4"},
        RecommendationCase{"OtherImageType", "1.2.3", {"1.2.4"}, "BOOT", kNicUsable, "",
                           "1.2.4"},
        RecommendationCase{"UnusableAdapter", "1.2.3", {"1.2.4"}, "ROM", 0, "", "1.2.4"}),
    [](const testing::TestParamInfo<RecommendationCase>& info) { return info.param.name; });
// clang-format on

struct BusCase {
  const char* name;
  const char* bus_id;
  BusParts parts;
};

class ReportBusParts : public testing::TestWithParam<BusCase> {};

TEST_P(ReportBusParts, CutFromBusId) {
  const BusCase& c = GetParam();
  BusParts parts = split_bus_id(c.bus_id);
  EXPECT_EQ(parts.busnumber, c.parts.busnumber);
  EXPECT_EQ(parts.devicenumber, c.parts.devicenumber);
  EXPECT_EQ(parts.funcnumber, c.parts.funcnumber);
  // Joining the parts back with ':' and '.' must give the input again, so no character is lost or
  // duplicated by the split.
  if (parts.busnumber + ":" + parts.devicenumber + "." + parts.funcnumber != c.bus_id)
    ADD_FAILURE() << "parts do not join back to " << c.bus_id;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportBusParts,
    testing::Values(BusCase{"Plain", "0000:01:00.0", {"0000:01", "00", "0"}},
                    BusCase{"HighDevice", "0000:af:1f.7", {"0000:af", "1f", "7"}},
                    BusCase{"OtherDomain", "0001:82:03.1", {"0001:82", "03", "1"}}),
    [](const testing::TestParamInfo<BusCase>& info) { return info.param.name; });

TEST(ReportBusPartsMalformed, NeverReadsOutsideTheText) {
  // None of these is an address, so the split keeps only what comes before the last ':'. For ""
  // and "a.b", rfind returns npos, which min caps at the text size, so the whole text is kept and
  // nothing is read past its end.
  for (const char* id : {"", ":", "..", "0000", "0000:01", "0000:01:", "a.b", "::."}) {
    BusParts parts = split_bus_id(id);
    EXPECT_LE(parts.busnumber.size(), std::string(id).size()) << id;
  }
  // "0000:01" is cut at its last ':' to "0000", and the other two parts stay empty.
  EXPECT_EQ(split_bus_id("0000:01").busnumber, "0000");
  EXPECT_EQ(split_bus_id("0000:01").devicenumber, "");
  EXPECT_EQ(split_bus_id("abc").busnumber, "abc");
}

}  // namespace
