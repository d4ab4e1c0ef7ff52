// Tests of the checks before an adapter's first write: image names that leave the firmware
// directory or read as options, and the optional SHA256SUMS; and of the records they leave.
#include "update/image_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "common/console.h"
#include "common/format.h"
#include "common/sha256.h"
#include "update/flash.h"
#include "update/update_test_support.h"

namespace {

using update_test::UpdateTest;

// The two image names every fixture writes; they appear verbatim in the expected reasons below, so
// renaming either means rewriting those strings.
const std::string kMain = "hfi_193.bin";
const std::string kSecond = "plat_193.bin";

// One row of the table: the two names go into the adapter's catalogue entry, and why is compared
// with the refusal after escape_controls, so a raw control byte from a name is written here in its
// escaped form.
struct ImageCase {
  const char* name;
  std::string main_image;
  std::string second_image;
  std::optional<std::string> sums;  // the text of SHA256SUMS; none: no such file
  const char* why;  // the refusal logged and counted as a failed flash; nullptr: flashed
};

// Lets gtest print a failing case by its name rather than as raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// A line in sha256sum's output form: the hex digest of text, the separator and the name; the
// default two spaces is the text form, and " *" gives the binary form the table also tries.
std::string sum_line(const std::string& name, const std::string& text, const char* sep = "  ") {
  return sha256_hex(text) + sep + name + "\n";
}

// The images and SHA256SUMS are files on disk in a scratch working directory: they are read
// under the trust rule, through descriptors.
class ImageFiles : public UpdateTest {
 protected:
  // The member work_ is built before SetUp runs, so nic_fw is created inside the scratch
  // directory, and every expected reason names it as "./nic_fw".
  void SetUp() override {
    UpdateTest::SetUp();
    std::filesystem::create_directory("nic_fw");
    // Set explicitly so the umask cannot leave the directory writable by group or others, which
    // the trust rule would refuse for every file in it.
    std::filesystem::permissions("nic_fw", std::filesystem::perms(0755));
  }
  void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string path = "nic_fw/" + name;
    std::ofstream(path, std::ios::trunc) << text;
    // The chmod makes the mode independent of the umask; the default 0644 passes the trust rule,
    // and a failing ASSERT here returns only from put, not from the test.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  ScratchWorkDir work_;
};

class ImageCheck : public ImageFiles, public testing::WithParamInterface<ImageCase> {
 protected:
  void SetUp() override {
    // The contents written here are the ones kGoodSums hashes, so any other content makes the sums
    // mismatch.
    ImageFiles::SetUp();
    put(kMain, "main image");
    put(kSecond, "second image");
  }
};

TEST_P(ImageCheck, OnlyFittingImagesAreWritten) {
  const ImageCase& c = GetParam();
  // A case with no sums leaves SHA256SUMS absent, so only the names and the trust rule are
  // checked.
  if (c.sums) put("SHA256SUMS", *c.sums);
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", c.main_image, c.second_image}});
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  // A case without a reason must flash: the tool runs twice and nothing is refused.
  if (!c.why) {
    EXPECT_TRUE(flash.ok());
    EXPECT_EQ(host_.fake.tool_runs.size(), 2u);
    return;
  }
  // A refusal is a failed flash with status 1 that never runs the tool, and the log gets an error
  // record whose text holds the escaped reason.
  EXPECT_EQ(flash.status, 1);
  EXPECT_TRUE(flash.refused);
  EXPECT_EQ(escape_controls(flash.error), c.why);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  std::string expected =
      record(kTagError, std::string("Firmware Upgrade failed\n ") + c.why + "\n");
  std::string log = log_text();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// Matches the texts ImageCheck::SetUp writes, so both images pass the digest check.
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
        ImageCase{"MainNameDot", ".", kSecond, std::nullopt,
                  "main image file name \".\" in the catalogue for 0000:05:00.0 is not usable: "
                  "it names a directory"},
        ImageCase{"SecondNameDotDot", kMain, "..", std::nullopt,
                  "second image file name \"..\" in the catalogue for 0000:05:00.0 is not "
                  "usable: it names a directory"},
        ImageCase{"DotsInsideANameAreFine", "a..b", ".c", std::nullopt, nullptr},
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

TEST_F(ImageFiles, ListedImageThatCannotBeReadIsNotWritten) {
  // gone.bin is listed but never written; with SHA256SUMS present a missing image is not left to
  // the tool, so it fails as unreadable for its checksum.
  put("SHA256SUMS", sum_line("gone.bin", "x") + sum_line("p.bin", "y"));
  put("p.bin", "y");
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", "gone.bin", "p.bin"}});
  EXPECT_EQ(write_firmware(plan_flash(g_ninfo[0]), "").status, 1);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  EXPECT_NE(log_text().find("main image gone.bin for 0000:05:00.0 cannot be read for its checksum"),
            std::string::npos);
}

// spoil runs in SetUp after good files exist and breaks one trust condition; why is the tail of
// the expected reason.
struct UntrustedImageCase {
  const char* name;
  std::function<void()> spoil;
  const char* why;  // after "main image hfi_193.bin for 0000:05:00.0 is not usable: "
};

void PrintTo(const UntrustedImageCase& c, std::ostream* os) { *os << c.name; }

class UntrustedImage : public ImageFiles, public testing::WithParamInterface<UntrustedImageCase> {
 protected:
  void SetUp() override {
    // The reasons name owner uid 0, and the chown to another user needs root; skipping in SetUp
    // skips the test body too.
    if (geteuid() != 0) GTEST_SKIP() << "the owners and modes in the reasons are root's";
    ImageFiles::SetUp();
    put(kMain, "main image");
    put(kSecond, "second image");
    // Good sums let the override cases go on to hash the spoiled image and still succeed.
    put("SHA256SUMS", kGoodSums);
    GetParam().spoil();
    add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", kMain, kSecond}});
  }
};

TEST_P(UntrustedImage, IsNotWrittenAndSaysWhy) {
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  EXPECT_TRUE(flash.refused);
  EXPECT_EQ(flash.error, std::string("main image hfi_193.bin for 0000:05:00.0 is not usable: ") +
                             GetParam().why);
  EXPECT_TRUE(host_.fake.tool_runs.empty());
}

// With the override a failed trust check becomes a warning on stderr and in the log, except for a
// file that is not regular, which is still refused.
TEST_P(UntrustedImage, OverrideWritesItWithAWarningUnlessItIsNoFile) {
  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  if (std::string(GetParam().why).ends_with("is not a regular file")) {
    EXPECT_TRUE(flash.refused);
    EXPECT_TRUE(host_.fake.tool_runs.empty());
    return;
  }
  EXPECT_TRUE(flash.ok()) << flash.error;
  std::string warning =
      std::string("ZOMEK_TRUST_BUNDLE=1: using an untrusted image: ") + GetParam().why;
  EXPECT_NE(host_.output.err_text.find("zomek: warning: " + warning + "\n"), std::string::npos)
      << host_.output.err_text;
  EXPECT_NE(log_text().find(record(kTagWarning, warning)), std::string::npos) << log_text();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedImage,
    testing::Values(
        UntrustedImageCase{"WritableByOthers", [] { chmod("nic_fw/hfi_193.bin", 0666); },
                           "./nic_fw/hfi_193.bin (owner uid 0, mode 0666) is writable by group or "
                           "others"},
        UntrustedImageCase{"InAWorldWritableDirectory",
                           [] {
                             // SHA256SUMS lives in the same directory and is read before any
                             // image, so it is removed to let the refusal come from the main image
                             // with its prefix.
                             std::filesystem::remove("nic_fw/SHA256SUMS");
                             chmod("nic_fw", 0777);
                           },
                           "./nic_fw (owner uid 0, mode 0777) is writable by group or others"},
        UntrustedImageCase{"OfAnotherUser",
                           [] { ASSERT_EQ(chown("nic_fw/hfi_193.bin", 4321, 4321), 0); },
                           "./nic_fw/hfi_193.bin (owner uid 4321, mode 0644) belongs neither to "
                           "root nor to the user zomek runs as"},
        UntrustedImageCase{"AFifo",
                           [] {
                             // A FIFO with no writer would block a plain open for reading; the
                             // check must refuse it without waiting, or the test hangs.
                             std::filesystem::remove("nic_fw/hfi_193.bin");
                             ASSERT_EQ(mkfifo("nic_fw/hfi_193.bin", 0644), 0);
                           },
                           "./nic_fw/hfi_193.bin (owner uid 0, mode 0644) is not a regular file"}),
    [](const testing::TestParamInfo<UntrustedImageCase>& info) { return info.param.name; });
// clang-format on

TEST_F(ImageFiles, SumsThatAreAFifoKeepEveryImageFromBeingWrittenWithoutWaiting) {
  if (geteuid() != 0) GTEST_SKIP() << "the owner in the reason is root";
  put(kMain, "main image");
  put(kSecond, "second image");
  // A FIFO as SHA256SUMS is refused even with the override set, and the reason carries no image
  // prefix because it comes from reading the sums, before any image.
  ASSERT_EQ(mkfifo("nic_fw/SHA256SUMS", 0644), 0);
  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", kMain, kSecond}});
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  EXPECT_TRUE(flash.refused);
  EXPECT_EQ(flash.error, "./nic_fw/SHA256SUMS (owner uid 0, mode 0644) is not a regular file");
  EXPECT_TRUE(host_.fake.tool_runs.empty());
}

// The digest is taken once per run for the same file: an image changed behind the same inode,
// size and time stamp is still taken as hashed, and a new run hashes it again.
TEST_F(ImageFiles, EachImageIsHashedOncePerRun) {
  put(kMain, "main image");
  put(kSecond, "second image");
  put("SHA256SUMS", kGoodSums);
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", kMain, kSecond}});
  // The first run hashes both images and keeps their digests for the rest of the run.
  ASSERT_TRUE(write_firmware(plan_flash(g_ninfo[0]), "").ok());
  struct stat before;
  ASSERT_EQ(stat("nic_fw/plat_193.bin", &before), 0);
  {
    // Opened without truncation, so the first six bytes are overwritten in place and the inode and
    // the 12-byte size stay the same.
    std::fstream f("nic_fw/plat_193.bin", std::ios::in | std::ios::out);
    f << "SECOND";
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts back the access and modification times, so the file looks unchanged by inode, size and
  // time stamp.
  ASSERT_EQ(utimensat(AT_FDCWD, "nic_fw/plat_193.bin", times, 0), 0);
  // Still succeeds in the same run: the kept digest is used and the changed content is not read.
  EXPECT_TRUE(write_firmware(plan_flash(g_ninfo[0]), "").ok());
  restart();
  add_adapter("0000:05:00.0", "1.9.2", {{"1.9.3", "HFI", kMain, kSecond}});
  // After restart, the test's new run, the image is hashed again and the change is found.
  FlashResult flash = write_firmware(plan_flash(g_ninfo[0]), "");
  EXPECT_EQ(flash.error,
            "second image plat_193.bin for 0000:05:00.0 does not match its SHA-256 in "
            "./nic_fw/SHA256SUMS");
}

}  // namespace
