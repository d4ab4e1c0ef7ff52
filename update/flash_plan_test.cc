// Tests of the choice of the catalogue entry written to an adapter, by the update and the
// apply run alike.
#include "update/flash_plan.h"

#include <gtest/gtest.h>

#include "update/flash.h"
#include "update/update_test_support.h"

namespace {

using update_test::Entry;
using update_test::UpdateTest;

// One row of the choice table: each Entry lists rom (the version text), name, main image and
// second image in that order, and chosen is the index the plan must pick.
struct ChoiceCase {
  const char* name;
  std::vector<Entry> entries;
  size_t chosen;
  const char* main_image;
  const char* second_image;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ImageChoice : public UpdateTest, public testing::WithParamInterface<ChoiceCase> {};

// Checks that the plan copies the chosen entry's name, rom and parsed version, and the adapter's
// bus, device path, card type and running version.
TEST_P(ImageChoice, FirstEntryOfTheHighestVersionWithItsOwnSecondImage) {
  const ChoiceCase& c = GetParam();
  nic_info& nic = add_adapter("0000:05:00.0", "1.0.0", c.entries);
  FlashPlan plan = plan_flash(nic);
  EXPECT_EQ(plan.entry, c.chosen);
  EXPECT_EQ(plan.main_image, c.main_image);
  EXPECT_EQ(plan.second_image, c.second_image);
  EXPECT_EQ(plan.entry_name, c.entries[c.chosen].name);
  EXPECT_EQ(plan.rom, c.entries[c.chosen].rom);
  EXPECT_EQ(plan.version, parse_version(c.entries[c.chosen].rom));
  EXPECT_EQ(plan.bus_id, "0000:05:00.0");
  EXPECT_EQ(plan.device, "/sys/bus/pci/devices/0000:05:00.0/resource0");
  EXPECT_EQ(plan.vendor_id, 0x8086u);
  EXPECT_EQ(plan.device_id, 0x24f0u);
  EXPECT_EQ(plan.card_type, "2628");
  EXPECT_EQ(plan.running_version, "1.0.0");

  // The interactive update writes exactly what the plan names, when it names a file in
  // the firmware directory.
  if (plan.main_image.empty()) return;
  const auto& runs = host_.fake.tool_runs;
  // A main image name containing '/' is not a plain file name in the firmware directory;
  // write_firmware refuses it with status 1 and starts no tool, as "n/a" shows.
  if (plan.main_image.find('/') != std::string::npos) {
    EXPECT_EQ(write_firmware(plan, "").status, 1);
    EXPECT_TRUE(runs.empty());
    return;
  }
  EXPECT_TRUE(write_firmware(plan, "").ok());
  ASSERT_EQ(runs.size(), 2u);
  // Writes go in two runs, the main image first and then the second image, each with "./nic_fw/"
  // put before its name.
  EXPECT_EQ(runs[0].argv.back(), std::string("./nic_fw/") + c.main_image);
  EXPECT_EQ(runs[1].argv.back(), std::string("./nic_fw/") + c.second_image);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ImageChoice,
    testing::Values(
        ChoiceCase{"NumericHighest",
                   {{"1.9.0", "a", "m190", "p190"}, {"1.10.0", "b", "m1100", "p1100"}},
                   1,
                   "m1100",
                   "p1100"},
        ChoiceCase{"NumericNotTextOrder",
                   {{"9.9.9", "a", "m999", "s999"}, {"10.0.0", "b", "m10", "s10"}},
                   1,
                   "m10",
                   "s10"},
        ChoiceCase{"HighestListedSecond",
                   {{"10.9.0.0.208", "a", "m9", "s9"}, {"10.10.0.0.300", "b", "m10", "s10"}},
                   1,
                   "m10",
                   "s10"},
        // The last entry's "fwFile2" belongs to 10.9; 10.10 keeps its own.
        ChoiceCase{"HighestListedFirstKeepsItsPair",
                   {{"10.10.0", "a", "m1010", "p1010"}, {"10.9.0", "b", "m109", "p109"}},
                   0,
                   "m1010",
                   "p1010"},
        ChoiceCase{"SameVersionFirstInCatalogueOrder",
                   {{"1.9.3", "a", "first", "pfirst"}, {"1.9.3", "b", "second", "psecond"}},
                   0,
                   "first",
                   "pfirst"},
        ChoiceCase{"FirstOfEqualHighestBeforeALowerOne",
                   {{"2.0.0", "a", "a", "sa"}, {"2.0.0", "b", "b", "sb"},
                    {"1.0.0", "c", "c", "sc"}},
                   0,
                   "a",
                   "sa"},
        ChoiceCase{"NoOwnSecondImageFallsBackToTheLastEntrys",
                   {{"2.0.0", "a", "m200", ""}, {"1.0.0", "b", "m100", "p100"}},
                   0,
                   "m200",
                   "p100"},
        ChoiceCase{"OneEntry", {{"1.9.3", "a", "m", "p"}}, 0, "m", "p"},
        ChoiceCase{"NotApplicableNameIsNotWritten", {{"1.9.3", "a", "n/a", "p"}}, 0, "n/a", "p"},
        ChoiceCase{"MainImageMissingStaysMissing", {{"1.0.0", "a", "", "s1"}}, 0, "", "s1"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
