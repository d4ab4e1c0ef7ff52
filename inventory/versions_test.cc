// Tests of version parsing, the version text and the numeric ordering of version lists.
#include "inventory/versions.h"

#include <gtest/gtest.h>

#include "inventory/viviz_AZA.h"

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  uint32_t major, minor, release;
};

class VersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, GivesTriple) {
  const ParseCase& c = GetParam();
  // The 99 starting values show that all three outputs are written, even when the expected result
  // is 0.
  uint32_t major = 99, minor = 99, release = 99;
  EXPECT_EQ(parseversions(c.text, &major, &minor, &release), 0);
  EXPECT_EQ(major, c.major);
  EXPECT_EQ(minor, c.minor);
  EXPECT_EQ(release, c.release);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionParse,
    testing::Values(ParseCase{"Plain", "1.9.2", 1, 9, 2}, ParseCase{"TwoParts", "1.2", 1, 2, 0},
                    ParseCase{"LongRelease", "1.2.345678", 1, 2, 345},
                    ParseCase{"LoaderVersion", "10.9.0.0.208", 10, 9, 2},
                    ParseCase{"FourParts", "1.2.3.4", 1, 2, 34},
                    ParseCase{"LetterInMinor", "1.9a.2", 1, 9, 2},
                    ParseCase{"Hex", "0x1A", 0, 0, 26}, ParseCase{"NoDot", "7", 0, 0, 0},
                    ParseCase{"Empty", "", 0, 0, 0},
                    ParseCase{"LongMajorKeptWhole", "2024.1.0", 2024, 1, 0},
                    ParseCase{"LongMinorKeptWhole", "1.12345.6", 1, 12345, 6},
                    ParseCase{"LeadingBlanks", " 3. 4.5", 3, 4, 5},
                    ParseCase{"Saturates", "99999999999.1.1", 4294967295u, 1, 1},
                    ParseCase{"Negative", "-1.0.0", 4294967295u, 0, 0},
                    ParseCase{"SlashesAreNotDigits", "1/2.3.4", 1, 3, 4},
                    ParseCase{"OnlyDots", "...", 0, 0, 0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(HexadecimalToDecimal, CountsEveryHexDigitAndWraps) {
  EXPECT_EQ(hexadecimalToDecimal("0x1A"), 26u);
  EXPECT_EQ(hexadecimalToDecimal("0x00ff"), 255u);
  EXPECT_EQ(hexadecimalToDecimal("x"), 0u);
  EXPECT_EQ(hexadecimalToDecimal(""), 0u);
  // Non-hex characters are dropped wherever they stand: the space and 'x' go, leaving "e01".
  EXPECT_EQ(hexadecimalToDecimal("e 0x1"), 0xe01u);
  EXPECT_EQ(hexadecimalToDecimal("0x123456789"), 0x23456789u);
}

TEST(VersionText, PrintsSignedDecimal) {
  EXPECT_EQ(version_text({1, 9, 2}), "1.9.2");
  // A release of 2^31 or above prints as a negative number.
  EXPECT_EQ(version_text({0, 0, 0x80000000u}), "0.0.-2147483648");
}

// Only the version of each offer is set; the tests need nothing else to check the ordering.
nic_info adapter_offering(const std::vector<VersionTriple>& versions) {
  nic_info nic;
  for (const VersionTriple& v : versions) nic.offered.emplace_back().version = v;
  return nic;
}

struct OrderCase {
  const char* name;
  std::vector<VersionTriple> catalogue;
  std::vector<std::string> sorted;
};

class VersionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, IsNumericSoTheLastRowIsTheHighest) {
  const OrderCase& c = GetParam();
  nic_info nic = adapter_offering(c.catalogue);
  // The next loop checks that building the sorted list leaves nic.offered in catalogue order.
  EXPECT_EQ(sorted_version_list(nic), c.sorted);
  // The catalogue entries keep their order.
  for (size_t i = 0; i < c.catalogue.size(); ++i) EXPECT_EQ(nic.offered[i].version, c.catalogue[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionOrder,
    testing::Values(OrderCase{"MinorNineBeforeTen",
                              {{1, 10, 0}, {1, 9, 2}, {1, 2, 0}},
                              {"1.2.0", "1.9.2", "1.10.0"}},
                    OrderCase{"MajorTenAfterNine", {{10, 0, 0}, {9, 9, 9}}, {"9.9.9", "10.0.0"}},
                    OrderCase{"NoDigitTextTies", {{12, 3, 0}, {1, 2, 3}}, {"1.2.3", "12.3.0"}},
                    OrderCase{"ReleaseCompared", {{1, 9, 10}, {1, 9, 9}}, {"1.9.9", "1.9.10"}},
                    OrderCase{"Single", {{4, 5, 6}}, {"4.5.6"}}, OrderCase{"Empty", {}, {}},
                    OrderCase{"UnsignedRelease",
                              {{0, 0, 0x80000000u}, {0, 0, 1}},
                              {"0.0.1", "0.0.-2147483648"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(SortFw, EqualVersionsKeepCatalogueOrder) {
  std::vector<std::string> rows = {"A", "B", "C"};
  // C's smaller key moves it first, while A and B, which tie, keep their input order.
  std::vector<VersionTriple> keys = {{5, 0, 0}, {5, 0, 0}, {1, 0, 0}};
  sort_fw(rows, keys);
  EXPECT_EQ(rows, (std::vector<std::string>{"C", "A", "B"}));
}

TEST(SortFw, HandlesMoreThanFiftyRows) {
  std::vector<VersionTriple> versions;
  // The 120 rows arrive in descending order, so the whole list must come back reversed.
  for (uint32_t i = 120; i > 0; --i) versions.push_back({1, i, 0});
  std::vector<std::string> sorted = sorted_version_list(adapter_offering(versions));
  ASSERT_EQ(sorted.size(), 120u);
  EXPECT_EQ(sorted.front(), "1.1.0");
  EXPECT_EQ(sorted.back(), "1.120.0");
}

}  // namespace
