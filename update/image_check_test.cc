// Tests of the checks before an adapter's first write: image names that leave the firmware
// directory or read as options, and the optional SHA256SUMS; and of the records they leave.
#include "update/image_check.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/console.h"
#include "common/format.h"
#include "common/sha256.h"
#include "update/flash.h"
#include "update/update_test_support.h"

namespace {

using update_test::UpdateTest;

const std::string kMain = "hfi_193.bin";
const std::string kSecond = "plat_193.bin";

struct ImageCase {
  const char* name;
  std::string main_image;
  std::string second_image;
  std::optional<std::string> sums;  // the text of SHA256SUMS; none: no such file
  const char* why;  // the refusal logged and counted as a failed flash; nullptr: flashed
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::string sum_line(const std::string& name, const std::string& text, const char* sep = "  ") {
  return sha256_hex(text) + sep + name + "\n";
}

class ImageCheck : public UpdateTest, public testing::WithParamInterface<ImageCase> {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    host_.fake.files["./nic_fw/" + kMain] = "main image";
    host_.fake.files["./nic_fw/" + kSecond] = "second image";
  }
};

TEST_P(ImageCheck, OnlyFittingImagesAreWritten) {
  const ImageCase& c = GetParam();
  if (c.sums) host_.fake.files["./nic_fw/SHA256SUMS"] = *c.sums;
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", c.main_image, c.second_image}});
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  if (!c.why) {
    EXPECT_TRUE(flash.ok());
    EXPECT_EQ(host_.fake.tool_runs.size(), 2u);
    return;
  }
  EXPECT_EQ(flash.status, 1);
  EXPECT_TRUE(flash.refused);
  EXPECT_EQ(escape_controls(flash.error), c.why);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  std::string expected =
      record(kTagError, std::string("Firmware Upgrade failed\n ") + c.why + "\n");
  std::string log = log_text();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

const std::string kGoodSums = sum_line(kMain, "main image") + sum_line(kSecond, "second image");

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ImageCheck,
    testing::Values(
        ImageCase{"PlainNamesWithoutSums", kMain, kSecond, std::nullopt, nullptr},
        ImageCase{"MainNameWithSlash", "../../etc/passwd", kSecond, std::nullopt,
                  "main image file name \"../../etc/passwd\" in the catalogue for 0000:05:00.0 "
                  "is not usable: it holds a \"/\""},
        ImageCase{"SecondNameAsOption", kMain, "--help", std::nullopt,
                  "second image file name \"--help\" in the catalogue for 0000:05:00.0 is not "
                  "usable: it starts with \"-\""},
        ImageCase{"NewlineInNameIsEscaped", "a\nb/c", kSecond, std::nullopt,
                  "main image file name \"a\\nb/c\" in the catalogue for 0000:05:00.0 is not "
                  "usable: it holds a \"/\""},
        ImageCase{"SumsMatch", kMain, kSecond, kGoodSums, nullptr},
        ImageCase{"SumsInBinaryFormWithDotSlashAndCrLf", kMain, kSecond,
                  sha256_hex("main image") + " *./" + kMain + "\r\n" + sum_line(kSecond, "second image"),
                  nullptr},
        ImageCase{"SecondImageChanged", kMain, kSecond,
                  sum_line(kMain, "main image") + sum_line(kSecond, "other"),
                  "second image plat_193.bin for 0000:05:00.0 does not match its SHA-256 in "
                  "./nic_fw/SHA256SUMS"},
        ImageCase{"MainImageNotListed", kMain, kSecond, sum_line(kSecond, "second image"),
                  "main image hfi_193.bin for 0000:05:00.0 has no line in ./nic_fw/SHA256SUMS"},
        ImageCase{"EmptySums", kMain, kSecond, "",
                  "main image hfi_193.bin for 0000:05:00.0 has no line in ./nic_fw/SHA256SUMS"}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });
// clang-format on

TEST_F(UpdateTest, ListedImageThatCannotBeReadIsNotWritten) {
  host_.fake.files["./nic_fw/SHA256SUMS"] = sum_line("gone.bin", "x") + sum_line("p.bin", "y");
  host_.fake.files["./nic_fw/p.bin"] = "y";
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", "gone.bin", "p.bin"}});
  EXPECT_EQ(write_firmware(plan_flash(g_ninfo[0]), "").status, 1);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  EXPECT_NE(log_text().find("main image gone.bin for 0000:05:00.0 cannot be read for its checksum"),
            std::string::npos);
}

}  // namespace
