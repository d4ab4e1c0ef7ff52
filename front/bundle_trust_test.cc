// Tests of the bundle's check before anything from it runs: the working directory, nic_fw/ and
// the EPROM tool, each by owner, mode and kind; the override and what it says.
#include "front/bundle_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bundle_signature.h"
#include "common/host_fake.h"
#include "common/signature.h"
#include "common/signing_test_support.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

namespace fs = std::filesystem;

// The paths as the check names them in its messages, relative to the scratch working directory, so
// an expected text reads "./nic_fw/hfi1_eprom (owner uid ...".
constexpr char kCwd[] = ".";
constexpr char kFwDir[] = "./nic_fw";
constexpr char kTool[] = "./nic_fw/hfi1_eprom";
// A uid that owns nothing here; the fake host reports it as a path's owner, and the messages are
// expected to show it as "owner uid 4321".
constexpr uid_t kOtherUser = 4321;
constexpr char kRefusal[] = "zomek: refusing to run from an untrusted bundle: ";
// The closing line after the refusals; EveryFailureIsNamedInTheOrderChecked expects it once, at
// the very end, after all of them.
constexpr char kNothingRun[] =
    "zomek: nothing was run; fix the owner and mode, or set ZOMEK_TRUST_BUNDLE=1 to run "
    "anyway\n";
// Prefix of each overridden failure on standard error; the copy handed back for the event log is
// the same text without "zomek: warning: ".
constexpr char kOverride[] =
    "zomek: warning: ZOMEK_TRUST_BUNDLE=1: running from an untrusted "
    "bundle: ";

// A private bundle in a scratch working directory: the directory 0700, nic_fw/ 0755 and the
// tool a 0755 regular file, all the running user's.
class BundleTrust : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    fs::create_directory(kFwDir);
    fs::permissions(kFwDir, fs::perms(0755), fs::perm_options::replace);
    // The tool is only a short script; the signature tests append to it so that its digest no
    // longer matches the signed one.
    std::ofstream(kTool) << "#!/bin/sh\n";
    fs::permissions(kTool, fs::perms(0755), fs::perm_options::replace);
    // The fake host runs as the real effective user, so the files made here, owned by that user,
    // pass as the running user's.
    host_.fake.uid = geteuid();
  }
  void TearDown() override { reset_run_state(); }

  // Gives path (not what a link leads to) an owner as lstat and stat see it.
  void set_owner(const char* path, uid_t uid) {
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0) << path;
    st.st_uid = uid;
    // The file's real owner is left alone: lstat supplies its kind and mode, and only the fake
    // host's recorded status gets the new uid, so a mode changed after this call is not seen in
    // the record.
    host_.fake.statuses[path] = st;
  }

  std::string err() const { return host_.output.err_text; }
  // The check fills overridden_ and why_, which live as long as the test, so a second call shows
  // whether the check empties them first.
  bool trusted() { return bundle_is_trusted(&overridden_, &why_); }

  std::vector<std::string> overridden_;
  std::string why_;

  // Members are built in the order declared, so the scratch working directory exists before the
  // fake host and is destroyed after it.
  ScratchWorkDir work_dir_;
  ScopedFakeHost host_;
};

TEST_F(BundleTrust, PrivateBundleIsTrustedSilently) {
  // The bundle SetUp makes passes with nothing on standard error.
  EXPECT_TRUE(trusted());
  EXPECT_EQ(err(), "");
}

// The largest uid_t, taken as "leave as it is" for owner and runs_as.
constexpr uid_t kKeep = static_cast<uid_t>(-1);
constexpr uid_t kUser = 1000;  // a running user other than root

// Fields after mode have defaults, so {"CwdReadableByAll", kCwd, kPlain, 0755} keeps owner and
// running user, and because why stays nullptr the bundle is expected to be trusted.
struct BundleCase {
  const char* name;
  const char* path;  // the one path set up as below; the others stay private
  // kOwnLink makes the tool a link, owned by the test's user, to nic_fw/real_eprom; kForeignLink
  // is the same link with kOtherUser recorded as its owner.
  enum { kPlain, kDirectoryTool, kFifoTool, kOwnLink, kForeignLink } what;
  unsigned mode;              // the mode given to path (kOwnLink: to the link's target); 0: kept
  uid_t owner = kKeep;        // the owner given to path
  uid_t runs_as = kKeep;      // the user zomek runs as; kKeep: the test's own
  const char* why = nullptr;  // after "path (owner uid N, mode M) "; nullptr: trusted
};

class BundleCases : public BundleTrust, public testing::WithParamInterface<BundleCase> {
 protected:
  // The order matters because set_owner copies the current lstat: the kind changes first, then the
  // mode, and only then the recorded owner, so the fake status holds the final kind and mode.
  void set_up(const BundleCase& c) {
    switch (c.what) {
      case BundleCase::kPlain:
        break;
      case BundleCase::kDirectoryTool:
        // The regular file goes first, since create_directory does not replace a file that is in
        // the way.
        fs::remove(kTool);
        fs::create_directory(kTool);
        break;
      case BundleCase::kFifoTool:
        fs::remove(kTool);
        // The fifo keeps the mode mkfifo and the umask give it (the case passes mode 0); the
        // expected message reads that mode back rather than assuming it.
        ASSERT_EQ(mkfifo(kTool, 0755), 0);
        break;
      case BundleCase::kOwnLink:
      case BundleCase::kForeignLink:
        // The link's target is relative, so it resolves inside nic_fw/ to the renamed tool.
        fs::rename(kTool, "./nic_fw/real_eprom");
        fs::create_symlink("real_eprom", kTool);
        break;
    }
    // For a link the mode goes to its target, so ToolIsOwnLinkToWritable's 0777 lands on
    // real_eprom.
    const char* moded = c.what == BundleCase::kOwnLink || c.what == BundleCase::kForeignLink
                            ? "./nic_fw/real_eprom"
                            : c.path;
    if (c.mode) fs::permissions(moded, fs::perms(c.mode), fs::perm_options::replace);
    // Only the link's own recorded owner changes; its target stays the test user's, so the refusal
    // is about the link itself.
    if (c.what == BundleCase::kForeignLink) set_owner(kTool, kOtherUser);
    if (c.owner != kKeep) set_owner(c.path, c.owner);
    if (c.runs_as != kKeep) host_.fake.uid = c.runs_as;
  }
};

// The refusal names the path, its owner and its mode (through a trusted link: of what it leads
// to), is said on standard error with how to go on, and nothing is run.
TEST_P(BundleCases, OwnerModeAndKindDecide) {
  const BundleCase& c = GetParam();
  set_up(c);
  bool taken = trusted();
  if (!c.why) {
    EXPECT_TRUE(taken);
    EXPECT_EQ(err(), "");
    return;
  }
  EXPECT_FALSE(taken);
  struct stat st;
  int error = 0;
  // The expected owner and mode come from the fake host's status of the path itself, so an owner
  // set through set_owner appears in the expected text.
  ASSERT_TRUE(host_.fake.link_status(c.path, &st, &error));
  // Through a link of the running user the message describes what the link leads to, so the
  // target's real status replaces the link's.
  if (c.what == BundleCase::kOwnLink) {
    ASSERT_EQ(stat(c.path, &st), 0);
  }
  // For example "./nic_fw (owner uid 4321, mode 0755) "; the mask keeps the setuid, setgid and
  // sticky bits and drops the type bits, so a 01777 directory shows as mode 1777.
  char described[256];
  snprintf(described, sizeof described, "%s (owner uid %u, mode %04o) ", c.path,
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
  // Each case has one failure, so standard error is exactly one refusal line followed by the
  // closing line.
  EXPECT_EQ(err(), kRefusal + std::string(described) + c.why + "\n" + kNothingRun);
  // A refused bundle leads to no tool run and no query through the fake host.
  EXPECT_TRUE(host_.fake.tool_runs.empty());
  EXPECT_TRUE(host_.fake.queries.empty());
}

constexpr char kWritable[] = "is writable by group or others";
constexpr char kForeign[] = "belongs neither to root nor to the user zomek runs as";
constexpr char kNotRegular[] = "is not a regular file";
// A short alias so the table rows fit.
const auto kPlain = BundleCase::kPlain;

// Rows worth comparing: a sticky 01777 working directory passes when root owns it but is writable
// when the running user owns it, and root's ownership passes where the running user is kUser; in
// these rows the sticky exception helps the two directories but not the tool, which is refused at
// 01777 even when root owns it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleCases,
    testing::Values(
        BundleCase{"CwdGroupWritable", kCwd, kPlain, 0770, kKeep, kKeep, kWritable},
        BundleCase{"CwdOthersWritable", kCwd, kPlain, 0707, kKeep, kKeep, kWritable},
        BundleCase{"CwdReadableByAll", kCwd, kPlain, 0755},
        BundleCase{"CwdOfAnotherUser", kCwd, kPlain, 0, kOtherUser, kKeep, kForeign},
        BundleCase{"CwdOfRootRunByAnotherUser", kCwd, kPlain, 0755, 0, kUser},
        BundleCase{"CwdOfTheRunningUser", kCwd, kPlain, 0700, kUser, kUser},
        BundleCase{"CwdStickyOfRoot", kCwd, kPlain, 01777, 0, kUser},
        BundleCase{"CwdStickyOfTheRunningUser", kCwd, kPlain, 01777, kUser, kUser, kWritable},
        BundleCase{"FwDirGroupWritable", kFwDir, kPlain, 0775, kKeep, kKeep, kWritable},
        BundleCase{"FwDirOthersWritable", kFwDir, kPlain, 0757, kKeep, kKeep, kWritable},
        BundleCase{"FwDirOfAnotherUser", kFwDir, kPlain, 0, kOtherUser, kKeep, kForeign},
        BundleCase{"FwDirOfRootRunByAnotherUser", kFwDir, kPlain, 0755, 0, kUser},
        BundleCase{"FwDirStickyOfRoot", kFwDir, kPlain, 01777, 0, kUser},
        BundleCase{"FwDirStickyOfAnotherUser", kFwDir, kPlain, 01777, kOtherUser, kKeep, kForeign},
        BundleCase{"ToolGroupWritable", kTool, kPlain, 0775, kKeep, kKeep, kWritable},
        BundleCase{"ToolOthersWritable", kTool, kPlain, 0757, kKeep, kKeep, kWritable},
        BundleCase{"ToolStickyOfRoot", kTool, kPlain, 01777, 0, kKeep, kWritable},
        BundleCase{"ToolOfAnotherUser", kTool, kPlain, 0, kOtherUser, kKeep, kForeign},
        BundleCase{"ToolOfRootRunByAnotherUser", kTool, kPlain, 0755, 0, kUser},
        BundleCase{"ToolOfTheRunningUser", kTool, kPlain, 0700, kUser, kUser},
        BundleCase{"ToolIsADirectory", kTool, BundleCase::kDirectoryTool, 0755, kKeep, kKeep,
                   kNotRegular},
        BundleCase{"ToolIsAFifo", kTool, BundleCase::kFifoTool, 0, kKeep, kKeep, kNotRegular},
        BundleCase{"ToolIsOwnLink", kTool, BundleCase::kOwnLink, 0755},
        BundleCase{"ToolIsOwnLinkToWritable", kTool, BundleCase::kOwnLink, 0777, kKeep, kKeep,
                   kWritable},
        BundleCase{"ToolIsLinkOfAnotherUser", kTool, BundleCase::kForeignLink, 0755, kKeep, kKeep,
                   "is a symbolic link of another user"}),
    [](const testing::TestParamInfo<BundleCase>& info) { return info.param.name; });

TEST_F(BundleTrust, CatalogueAndSumsAreHeldToTheRuleAndNeverWaitedOn) {
  for (const char* path : {"./nic_fw/NICFWData.xml", "./nic_fw/SHA256SUMS"}) {
    SCOPED_TRACE(path);
    std::ofstream(path) << "x";
    fs::permissions(path, fs::perms(0664), fs::perm_options::replace);
    // Cleared on each pass so that find sees only this pass's messages.
    host_.output.err_text.clear();
    EXPECT_FALSE(trusted());
    EXPECT_NE(err().find(kRefusal + std::string(path) + " (owner uid"), std::string::npos) << err();
    EXPECT_NE(err().find("mode 0664) " + std::string(kWritable)), std::string::npos) << err();
    fs::remove(path);
  }
  // mkfifo's 0644 can only lose bits to the umask, so the fifo is not group- or other-writable and
  // its kind is the only failure; since opening a fifo to read waits for a writer, the test
  // returning at all shows the check is not held up by it.
  ASSERT_EQ(mkfifo("./nic_fw/SHA256SUMS", 0644), 0);
  host_.output.err_text.clear();
  EXPECT_FALSE(trusted());
  EXPECT_NE(err().find("./nic_fw/SHA256SUMS (owner uid"), std::string::npos) << err();
  EXPECT_NE(err().find(kNotRegular), std::string::npos) << err();
}

TEST_F(BundleTrust, MissingToolAndDirectoryAreLeftToTheRun) {
  // Absence is not a trust failure: with the tool gone, and then nic_fw/ itself (empty by then, so
  // remove succeeds), the check passes silently.
  fs::remove(kTool);
  EXPECT_TRUE(trusted());
  fs::remove(kFwDir);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(err(), "");
}

TEST_F(BundleTrust, EveryFailureIsNamedInTheOrderChecked) {
  // Two failures, the working directory and the tool; nic_fw/ stays private and must not be named.
  fs::permissions(kCwd, fs::perms(0770), fs::perm_options::replace);
  set_owner(kTool, kOtherUser);
  EXPECT_FALSE(trusted());
  size_t cwd = err().find(kRefusal + std::string(". (owner uid"));
  size_t tool = err().find(kRefusal + std::string(kTool) + " (owner uid 4321");
  ASSERT_NE(cwd, std::string::npos) << err();
  ASSERT_NE(tool, std::string::npos) << err();
  // The working directory comes before the tool, the order in which the paths are checked.
  EXPECT_LT(cwd, tool);
  EXPECT_EQ(err().find(kFwDir + std::string(" (")), std::string::npos) << err();
  EXPECT_TRUE(err().ends_with(kNothingRun));
}

// Only "1" overrides; the run goes on with a warning per failure on standard error, and the
// same warnings go to the event log once it is open.
TEST_F(BundleTrust, OverrideTurnsRefusalsIntoLoggedWarnings) {
  fs::permissions(kFwDir, fs::perms(0777), fs::perm_options::replace);
  set_owner(kTool, kOtherUser);
  // The real nic_fw/ keeps the test user's ownership, so its uid in the warning is geteuid(); the
  // tool's is the recorded kOtherUser.
  const std::string fw_dir_why = "./nic_fw (owner uid " + std::to_string(geteuid()) +
                                 ", mode 0777) is writable by group or others\n";
  const std::string tool_why =
      "./nic_fw/hfi1_eprom (owner uid 4321, mode 0755) " + std::string(kForeign) + "\n";

  // Near misses of "1", padded, zero-prefixed, empty or "true", still refuse.
  for (const char* value : {"0", "", "yes", "true", " 1", "1 ", "01"}) {
    SCOPED_TRACE(value);
    host_.fake.env["ZOMEK_TRUST_BUNDLE"] = value;
    host_.output.err_text.clear();
    EXPECT_FALSE(trusted());
    EXPECT_TRUE(err().starts_with(kRefusal)) << err();
  }

  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  host_.output.err_text.clear();
  EXPECT_TRUE(trusted());
  // One warning per failure, in check order, each ending with its own newline.
  EXPECT_EQ(err(), kOverride + fw_dir_why + kOverride + tool_why);

  const std::string logged = "ZOMEK_TRUST_BUNDLE=1: running from an untrusted bundle: ";
  // The logged copies carry the same text as the warnings without "zomek: warning: ", trailing
  // newline included.
  EXPECT_EQ(overridden_, (std::vector<std::string>{logged + fw_dir_why, logged + tool_why}));
}

TEST_F(BundleTrust, TrustedRunAfterAnOverrideLogsNoStaleWarning) {
  // The first call fills overridden_ with the tool's warning.
  set_owner(kTool, kOtherUser);
  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  EXPECT_TRUE(trusted());
  // Dropping the recorded owners makes the tool the test user's again, so the second call finds
  // nothing; an empty overridden_ then shows the check clears it rather than appending.
  host_.fake.statuses.clear();
  EXPECT_TRUE(trusted());
  EXPECT_TRUE(overridden_.empty());
}

}  // namespace

namespace {

using signing_test::kEd25519;

constexpr char kSums[] = "./nic_fw/SHA256SUMS";

// A bundle with a catalogue, SHA256SUMS over it and the tool as the README has it made, and
// two key pairs, "site" and "other", of which only site's public key can be installed.
class BundleSignatureCheck : public BundleTrust {
 public:
  void SetUp() override {
    BundleTrust::SetUp();
    // The catalogue names a.bin and b.bin as firmware files, which ImageChangedAfterSigning and
    // ImageNotListed rely on.
    std::ofstream("./nic_fw/NICFWData.xml")
        << "<NicFwData><Nic rom=\"1.0\" fwFile1=\"a.bin\" fwFile2=\"b.bin\"/></NicFwData>\n";
    std::ofstream("./nic_fw/a.bin") << "loader\n";
    std::ofstream("./nic_fw/b.bin") << "platform\n";
    // SHA256SUMS holds the digests of the files as written here; any later append makes one of
    // them stale.
    write_sums("NICFWData.xml hfi1_eprom a.bin b.bin");
    keys_ = keys_scratch_.path("keys");
    // The fake host's keys directory is keys_, which does not exist until install_site_key, so by
    // default no key is installed.
    host_.fake.keys_dir = keys_;
    // Both key pairs stay in the scratch directory; only site.pub is ever copied into keys_.
    ASSERT_TRUE(signing_test::make_key(keys_scratch_.path(), kEd25519, "site"));
    ASSERT_TRUE(signing_test::make_key(keys_scratch_.path(), kEd25519, "other"));
  }

  void install_site_key() {
    fs::create_directory(keys_);
    // 0755 lets the keys directory pass; UntrustedKeysDirectory widens it to 0777.
    fs::permissions(keys_, fs::perms(0755), fs::perm_options::replace);
    fs::copy_file(keys_scratch_.path("site.pub"), keys_ + "/site.pub");
  }
  static void write_sums(const std::string& names) {
    // Run from the scratch working directory, so the names in SHA256SUMS are relative to nic_fw/.
    ASSERT_TRUE(signing_test::shell("cd nic_fw && sha256sum " + names + " > SHA256SUMS"));
  }
  void sign_with(const char* key) {
    // An empty result from the signer fails the test at once.
    ASSERT_FALSE(signing_test::sign(keys_scratch_.path(), kEd25519, kSums, key).empty());
  }
  bool accepted(bool flashing) { return bundle_signature_accepted(flashing, &warnings_, &why_); }

  ScratchDir keys_scratch_;
  std::string keys_;
  std::vector<std::string> warnings_;
};

TEST_F(BundleSignatureCheck, WithoutAKeyNothingIsRequired) {
  // Even a writing run is accepted when no key is installed.
  EXPECT_TRUE(accepted(true));
  EXPECT_FALSE(bundle_signature().required);
  EXPECT_FALSE(bundle_signature().verified);
  EXPECT_EQ(err(), "");
}

TEST_F(BundleSignatureCheck, ASignedBundleIsAcceptedWithItsKey) {
  install_site_key();
  sign_with("site");
  EXPECT_TRUE(accepted(true)) << why_;
  EXPECT_EQ(err(), "");
  const BundleSignature& found = bundle_signature();
  EXPECT_TRUE(found.verified);
  // The finding names the key file used, its fingerprint as parse_public_key gives it, and the
  // exact SHA256SUMS text that was verified.
  EXPECT_EQ(found.key_file, keys_ + "/site.pub");
  PublicKey site;
  std::string why;
  ASSERT_TRUE(parse_public_key(read_text_file(keys_ + "/site.pub"), &site, &why));
  EXPECT_EQ(found.fingerprint, site.fingerprint);
  EXPECT_EQ(found.sums, read_text_file(kSums));
}

struct SignatureCase {
  const char* name;
  // The table's captureless lambdas convert to this plain function pointer.
  void (*spoil)(BundleSignatureCheck* bundle);  // after the site key signed the bundle
  const char* why;                              // after "bundle signature: "
};

class SignatureCases : public BundleSignatureCheck,
                       public testing::WithParamInterface<SignatureCase> {};

bool starts_with(const std::string& text, const std::string& start) {
  // rfind from position 0 can only match at the start: rfind("ab", 0) is 0 on "abc" and npos on
  // "cab".
  return text.rfind(start, 0) == 0;
}

// Each failure ends a flashing run before anything runs, even with ZOMEK_TRUST_BUNDLE=1; a
// run that writes nothing is warned and goes on.
TEST_P(SignatureCases, RefuseAFlashingRunAndWarnAReadOnlyOne) {
  const SignatureCase& c = GetParam();
  install_site_key();
  sign_with("site");
  c.spoil(this);
  // The override is set to show that it does not rescue a flashing run.
  host_.fake.env["ZOMEK_TRUST_BUNDLE"] = "1";
  EXPECT_FALSE(accepted(true));
  EXPECT_TRUE(starts_with(why_, std::string("bundle signature: ") + c.why)) << why_;
  EXPECT_NE(err().find("zomek: refusing to flash from this bundle: " + std::string(c.why)),
            std::string::npos)
      << err();
  EXPECT_NE(err().find("zomek: nothing was run;"), std::string::npos);
  EXPECT_FALSE(bundle_signature().verified);
  EXPECT_TRUE(bundle_signature().required);
  host_.output.err_text.clear();
  // The same spoiled bundle in a read-only run is accepted with one warning, and standard error
  // holds only that warning behind "zomek: warning: ".
  EXPECT_TRUE(accepted(false));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(starts_with(warnings_[0], std::string("bundle signature: ") + c.why));
  EXPECT_EQ(err(), "zomek: warning: " + warnings_[0]);
}

// UnknownKey and SumsChangedAfterSigning fail at the signature itself; the Changed cases keep a
// valid signature over a stale digest; the NotListed cases re-sign a shortened list, so only the
// missing line fails; UntrustedKeysDirectory checks just the start of the reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureCases,
    testing::Values(
        SignatureCase{"Unsigned",
                      [](BundleSignatureCheck*) { fs::remove("./nic_fw/SHA256SUMS.sig"); },
                      "the bundle is not signed: ./nic_fw/SHA256SUMS.sig does not exist"},
        SignatureCase{"UnknownKey", [](BundleSignatureCheck* b) { b->sign_with("other"); },
                      "./nic_fw/SHA256SUMS.sig: no installed key verifies it"},
        SignatureCase{"SumsChangedAfterSigning",
                      [](BundleSignatureCheck*) { std::ofstream(kSums, std::ios::app) << "\n"; },
                      "./nic_fw/SHA256SUMS.sig: no installed key verifies it"},
        SignatureCase{
            "ToolChangedAfterSigning",
            [](BundleSignatureCheck*) { std::ofstream(kTool, std::ios::app) << "exit 0\n"; },
            "./nic_fw/hfi1_eprom does not match its SHA-256 in the signed "
            "./nic_fw/SHA256SUMS"},
        SignatureCase{"CatalogueChangedAfterSigning",
                      [](BundleSignatureCheck*) {
                        std::ofstream("./nic_fw/NICFWData.xml", std::ios::app) << "\n";
                      },
                      "./nic_fw/NICFWData.xml does not match its SHA-256 in the signed "
                      "./nic_fw/SHA256SUMS"},
        SignatureCase{
            "ImageChangedAfterSigning",
            [](BundleSignatureCheck*) { std::ofstream("./nic_fw/b.bin", std::ios::app) << "\n"; },
            "./nic_fw/b.bin does not match its SHA-256 in the signed "
            "./nic_fw/SHA256SUMS"},
        SignatureCase{"ImageNotListed",
                      [](BundleSignatureCheck* b) {
                        b->write_sums("NICFWData.xml hfi1_eprom b.bin");
                        b->sign_with("site");
                      },
                      "./nic_fw/a.bin has no line in the signed ./nic_fw/SHA256SUMS"},
        SignatureCase{"ToolNotListed",
                      [](BundleSignatureCheck* b) {
                        b->write_sums("NICFWData.xml a.bin b.bin");
                        b->sign_with("site");
                      },
                      "./nic_fw/hfi1_eprom has no line in the signed ./nic_fw/SHA256SUMS"},
        SignatureCase{"UntrustedKeysDirectory",
                      [](BundleSignatureCheck* b) {
                        fs::permissions(b->keys_, fs::perms(0777), fs::perm_options::replace);
                      },
                      "the keys directory is not trusted: "}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

}  // namespace
