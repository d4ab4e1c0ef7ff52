// Tests of the image an apply run writes for a device's matching catalogue entries.
#include "discovery/image_choice.h"

#include <gtest/gtest.h>

namespace {

// The third image is left empty, and the cases check only the main and second images.
XMLFW_INFO entry(const char* rom, const char* main, const char* second) {
  XMLFW_INFO e;
  e.pxmlRom = rom;
  e.pxmlFwImage = main;
  e.pxmlFwImage2 = second;
  return e;
}

// "10.0.0" beats "9.9.9" because the versions compare as numbers. Of equal versions, the first one
// listed wins. A missing second image is taken from the last entry, so m2 pairs with s1. A missing
// main image has no fallback and stays empty.
TEST(ApplyImageChoice, HighestVersionFirstEntryOwnSecondImage) {
  struct Case {
    const char* name;
    std::vector<XMLFW_INFO> entries;
    size_t entry;
    const char* main;
    const char* second;
    // clang-format off
  } cases[] = {
      {"HighestListedFirst",
       {entry("10.10.0.0.300", "m10", "s10"), entry("10.9.0.0.208", "m9", "s9")}, 0, "m10", "s10"},
      {"HighestListedSecond",
       {entry("10.9.0.0.208", "m9", "s9"), entry("10.10.0.0.300", "m10", "s10")}, 1, "m10", "s10"},
      {"NumericNotTextOrder",
       {entry("9.9.9", "m999", "s999"), entry("10.0.0", "m10", "s10")}, 1, "m10", "s10"},
      {"FirstOfEqualVersions",
       {entry("2.0.0", "a", "sa"), entry("2.0.0", "b", "sb"), entry("1.0.0", "c", "sc")}, 0, "a",
       "sa"},
      {"SecondImageFromLastEntryWhenOwnIsMissing",
       {entry("2.0.0", "m2", ""), entry("1.0.0", "m1", "s1")}, 0, "m2", "s1"},
      {"MainImageMissingStaysMissing", {entry("1.0.0", "", "s1")}, 0, "", "s1"},
  };
  // clang-format on
  for (const auto& c : cases) {
    ImageChoice choice = choose_image(c.entries);
    EXPECT_EQ(choice.entry, c.entry) << c.name;
    EXPECT_EQ(choice.main, c.main) << c.name;
    EXPECT_EQ(choice.second, c.second) << c.name;
  }
}

}  // namespace
