// Tests of the trust rules: opening through symbolic links, and the checks of the bundle.
#include "common/trusted_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/host_fake.h"
#include "common/test_files.h"

namespace {

class TrustedOpen : public testing::Test {
 protected:
  // Every test starts with "target" holding "kept\n", so a refused open can be told apart from an
  // allowed one: an append leaves "kept\nnew\n", a truncation leaves "new\n", and an untouched
  // file still reads "kept\n".
  void SetUp() override { std::ofstream(path("target")) << "kept\n"; }
  std::string path(const char* name) const { return scratch_.path(name); }

  // Opens name for an appending or truncating write and writes "new\n" when it opened.
  int write_through(const char* name, int flags) {
    // O_CREAT is always passed, so a missing plain name is created, yet
    // OwnLinkToNothingCreatesNothing expects nothing to be created through a link, because
    // open_trusted drops O_CREAT when the last component is a link.
    int fd = open_trusted(path(name), O_WRONLY | O_CREAT | flags, 0644, &error_);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "new\n", 4), 4);
      close(fd);
    }
    // The descriptor is already closed here, so callers may only compare it with -1 to learn
    // whether the open succeeded.
    return fd;
  }

  ScratchDir scratch_;
  // Tests set host_.fake.uid to choose which uid the trust rule takes for the running user, and
  // before_open/after_open to act around an open.
  ScopedFakeHost host_;
  // Holds the last failure of open_trusted or open_trusted_input, read by the tests after a call
  // returns -1.
  OpenError error_;
};

TEST_F(TrustedOpen, PlainFilesAreCreatedAndAppended) {
  EXPECT_GE(write_through("fresh", O_APPEND), 0) << error_.text;
  EXPECT_GE(write_through("target", O_APPEND), 0) << error_.text;
  EXPECT_EQ(read_text_file(path("fresh")), "new\n");
  EXPECT_EQ(read_text_file(path("target")), "kept\nnew\n");
}

TEST_F(TrustedOpen, OwnLinkIsFollowedAndTruncatesOnlyItsTarget) {
  // A link made by the test process belongs to geteuid(), and setting the fake uid to that same
  // value makes the link one the rule follows.
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  host_.fake.uid = geteuid();
  EXPECT_GE(write_through("link", O_TRUNC), 0) << error_.text;
  EXPECT_EQ(read_text_file(path("target")), "new\n");
  struct stat st;
  // The lstat shows that truncating through the link cut only its target and left "link" itself in
  // place as a symbolic link.
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TrustedOpen, LinkOfAnotherUserIsRefusedAndItsTargetUntouched) {
  for (int flags : {O_APPEND, O_TRUNC}) {
    // Each pass removes the link first, because the helper has to create it anew.
    std::filesystem::remove(path("link"));
    ASSERT_TRUE(make_link_of_another_user("target", path("link"), &host_.fake.uid));
    EXPECT_EQ(write_through("link", flags), -1);
    // ELOOP together with refused marks a refusal by zomek's own rule, as opposed to a plain
    // system error.
    EXPECT_EQ(error_.errnum, ELOOP);
    EXPECT_TRUE(error_.refused);
    EXPECT_NE(error_.text.find(path("link") + " is a symbolic link of uid"), std::string::npos)
        << error_.text;
    EXPECT_NE(error_.text.find("it is not followed"), std::string::npos) << error_.text;
    EXPECT_EQ(read_text_file(path("target")), "kept\n");
  }
}

TEST_F(TrustedOpen, OwnLinkToNothingCreatesNothing) {
  ASSERT_EQ(symlink("absent", path("link").c_str()), 0);
  host_.fake.uid = geteuid();
  EXPECT_EQ(write_through("link", O_APPEND), -1);
  // With no O_CREAT through a final link, the dangling link yields ENOENT and "absent" is never
  // created.
  EXPECT_EQ(error_.errnum, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path("absent")));
}

// The link is swapped for one to another file just before the following open and put back
// just after it: the opened file is not what the link leads to, and is left untouched.
TEST_F(TrustedOpen, LinkSwappedDuringTheOpenIsCaught) {
  std::ofstream(path("victim")) << "victim\n";
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  host_.fake.uid = geteuid();
  // The hooks fire on every open, so the counter limits the swap to the first one.
  int opens = 0;
  host_.fake.before_open = [&] {
    if (++opens != 1) return;
    // The trusted link is moved aside and a new one pointing to victim takes its place, so the
    // open itself reaches victim.
    ASSERT_EQ(rename(path("link").c_str(), path("saved").c_str()), 0);
    ASSERT_EQ(symlink("victim", path("link").c_str()), 0);
  };
  host_.fake.after_open = [&] {
    if (opens == 1) {
      // Putting the original link back means the path again leads to target after the open; the
      // file that was opened (victim) matches the path neither before nor after, so it is refused.
      ASSERT_EQ(rename(path("saved").c_str(), path("link").c_str()), 0);
    }
  };
  EXPECT_EQ(write_through("link", O_TRUNC), -1);
  EXPECT_EQ(error_.errnum, ELOOP);
  EXPECT_TRUE(error_.refused);
  EXPECT_NE(error_.text.find("changed while it was opened"), std::string::npos) << error_.text;
  // Victim keeps its text because O_TRUNC is applied only once the opened file has been confirmed.
  EXPECT_EQ(read_text_file(path("victim")), "victim\n");
  EXPECT_EQ(read_text_file(path("target")), "kept\n");
}

TEST_F(TrustedOpen, StandardOutputStaysUsable) {
  if (geteuid() != 0) GTEST_SKIP() << "/dev/stdout is root's link; the rule trusts root";
  // /dev/stdout is a link as its last component, so it is opened without O_CREAT and its target
  // must already exist.
  int fd = open_trusted("/dev/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666, &error_);
  EXPECT_GE(fd, 0) << error_.text;
  if (fd >= 0) close(fd);
}

struct PathCase {
  const char* name;
  bool directory;
  mode_t mode;
  // When true, the path is made another user's: as root by chown to uid 4321, otherwise by moving
  // the rule's running uid to geteuid() + 1.
  bool foreign_owner;
  TrustedKind kind;
  // A fragment that the failure sentence must contain.
  const char* failure;  // nullptr: trusted
};

class TrustedPath : public TrustedOpen, public testing::WithParamInterface<PathCase> {};

TEST_P(TrustedPath, OwnerModeAndKindDecide) {
  const PathCase& c = GetParam();
  std::string p = path("checked");
  // The mode is set afterwards with chmod because the modes given to mkdir and ofstream are
  // reduced by the creation mask, while chmod sets c.mode exactly.
  if (c.directory)
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  else
    std::ofstream(p) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
  host_.fake.uid = geteuid();
  if (c.foreign_owner) {
    if (geteuid() == 0)
      ASSERT_EQ(chown(p.c_str(), 4321, 4321), 0);
    else
      host_.fake.uid = geteuid() + 1;
  }
  std::string why;
  bool trusted = check_trusted_path(p, c.kind, &why);
  if (!c.failure) {
    EXPECT_TRUE(trusted) << why;
    return;
  }
  EXPECT_FALSE(trusted);
  // Each failure names the path, then its owner and mode in parentheses, for example "… (owner uid
  // 4321, mode 0755) belongs neither …".
  EXPECT_NE(why.find(p + " (owner uid "), std::string::npos) << why;
  EXPECT_NE(why.find(c.failure), std::string::npos) << why;
}

const char* const kForeign = "belongs neither to root nor to the user zomek runs as";
const char* const kWritable = "is writable by group or others";

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedPath,
    testing::Values(
        PathCase{"PrivateTool", false, 0755, false, TrustedKind::kRegularFile, nullptr},
        PathCase{"PrivateDirectory", true, 0755, false, TrustedKind::kDirectory, nullptr},
        PathCase{"GroupWritableTool", false, 0775, false, TrustedKind::kRegularFile,
                 "mode 0775) is writable by group or others"},
        PathCase{"WorldWritableDirectory", true, 0777, false, TrustedKind::kDirectory, kWritable},
        PathCase{"ToolOfAnotherUser", false, 0755, true, TrustedKind::kRegularFile, kForeign},
        PathCase{"DirectoryOfAnotherUser", true, 0755, true, TrustedKind::kDirectory, kForeign},
        PathCase{"DirectoryWhereToolShouldBe", true, 0755, false, TrustedKind::kRegularFile,
                 "is not a regular file"},
        PathCase{"FileWhereDirectoryShouldBe", false, 0755, false, TrustedKind::kDirectory,
                 "is not a directory"}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(TrustedOpen, StickyDirectoryIsTrustedOnlyWhenRootOwnsIt) {
  std::string why;
  host_.fake.uid = geteuid();
  // The check expects the host's /tmp to be root's and sticky, the one case where a world-writable
  // directory passes.
  bool root_sticky = check_trusted_path("/tmp", TrustedKind::kDirectory, &why);
  EXPECT_TRUE(root_sticky) << why;
  std::string p = path("sticky");
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  ASSERT_EQ(chmod(p.c_str(), 01777), 0);
  if (geteuid() == 0) {
    // As root the directory would be root's own and pass as a sticky directory, so it is handed to
    // uid 4321; run as another user it is that user's, and a sticky directory passes only when
    // root owns it.
    ASSERT_EQ(chown(p.c_str(), 4321, 4321), 0);
  }
  EXPECT_FALSE(check_trusted_path(p, TrustedKind::kDirectory, &why));
}

TEST_F(TrustedOpen, LinksAreCheckedByTheirOwnerAndThenWhatTheyLeadTo) {
  ASSERT_EQ(chmod(path("target").c_str(), 0775), 0);
  ASSERT_EQ(symlink("target", path("own").c_str()), 0);
  host_.fake.uid = geteuid();
  std::string why;
  // The target has mode 0775, and the sentence names the path as given ("own"), not the target it
  // leads to.
  EXPECT_FALSE(check_trusted_path(path("own"), TrustedKind::kRegularFile, &why));
  EXPECT_NE(why.find(path("own") + " (owner uid"), std::string::npos) << why;
  EXPECT_NE(why.find(kWritable), std::string::npos) << why;
  ASSERT_EQ(chmod(path("target").c_str(), 0755), 0);
  EXPECT_TRUE(check_trusted_path(path("own"), TrustedKind::kRegularFile, &why)) << why;
  // Whatever the link leads to, another user's link fails on its owner alone.
  ASSERT_TRUE(make_link_of_another_user("target", path("foreign"), &host_.fake.uid));
  EXPECT_FALSE(check_trusted_path(path("foreign"), TrustedKind::kRegularFile, &why));
  EXPECT_NE(why.find("is a symbolic link of another user"), std::string::npos) << why;
}

// A link of root's (or the running user's) that leads to another user's link: the second one
// decides, as every link of a chain does.
TEST_F(TrustedOpen, TrustedLinkToALinkOfAnotherUserIsRefused) {
  ASSERT_TRUE(make_link_of_another_user("target", path("inner"), &host_.fake.uid));
  ASSERT_EQ(symlink("inner", path("outer").c_str()), 0);
  for (int flags : {O_APPEND, O_TRUNC}) {
    EXPECT_EQ(write_through("outer", flags), -1);
    EXPECT_TRUE(error_.refused);
    EXPECT_NE(error_.text.find(path("inner") + " is a symbolic link of uid"), std::string::npos)
        << error_.text;
    EXPECT_EQ(read_text_file(path("target")), "kept\n");
  }
  std::string why;
  // Both open_trusted and check_trusted_path name inner, the link of the chain that fails, not
  // outer, through which the path was given.
  EXPECT_FALSE(check_trusted_path(path("outer"), TrustedKind::kRegularFile, &why));
  EXPECT_NE(why.find(path("inner") + " (owner uid"), std::string::npos) << why;
}

TEST_F(TrustedOpen, LinkInADirectoryOnTheWayIsCheckedToo) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  std::ofstream(path("dir/file")) << "kept\n";
  ASSERT_TRUE(make_link_of_another_user("dir", path("hop"), &host_.fake.uid));
  // The foreign link is a directory on the way (hop/file), not the last component, and it is still
  // refused.
  EXPECT_EQ(open_trusted(path("hop/file"), O_WRONLY | O_APPEND, 0, &error_), -1);
  EXPECT_NE(error_.text.find(path("hop") + " is a symbolic link of uid"), std::string::npos)
      << error_.text;
}

struct DirectoryCase {
  const char* name;
  mode_t mode;
  bool foreign_owner;
  const char* failure;  // nullptr: trusted
};

class TrustedDirectories : public TrustedOpen, public testing::WithParamInterface<DirectoryCase> {};

// Every directory from "/" down to the path is held to the rule, also behind a trusted link.
TEST_P(TrustedDirectories, DecideForWhatLiesBelow) {
  // Giving a file to another owner needs chown, which only root may use.
  if (geteuid() != 0) GTEST_SKIP() << "owners are given away as root";
  const DirectoryCase& c = GetParam();
  std::string dir = path("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
  std::ofstream(dir + "/tool") << "#!/bin/sh\n";
  ASSERT_EQ(chmod((dir + "/tool").c_str(), 0755), 0);
  if (c.foreign_owner) {
    ASSERT_EQ(chown(dir.c_str(), 4321, 4321), 0);
  }
  // An absolute link target makes the second path reach the tool through dir as well, so both
  // paths must get the same verdict, naming dir rather than the tool.
  ASSERT_EQ(symlink((dir + "/tool").c_str(), path("link").c_str()), 0);
  // Root is the running user here, so only uid 4321 counts as foreign.
  host_.fake.uid = 0;
  for (const std::string& checked : {dir + "/tool", path("link")}) {
    std::string why;
    bool trusted = check_trusted_path(checked, TrustedKind::kRegularFile, &why);
    if (!c.failure) {
      EXPECT_TRUE(trusted) << why;
      continue;
    }
    EXPECT_FALSE(trusted) << checked;
    EXPECT_NE(why.find(dir + " (owner uid "), std::string::npos) << why;
    EXPECT_NE(why.find(c.failure), std::string::npos) << why;
    std::string warning;
    EXPECT_EQ(open_trusted_input(checked, false, &warning, &error_), -1);
    // A refused input carries exactly the sentence that check_trusted_path gives for the same
    // path.
    EXPECT_EQ(error_.text, why);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedDirectories,
    testing::Values(DirectoryCase{"Private", 0755, false, nullptr},
                    DirectoryCase{"StickyOfRoot", 01777, false, nullptr},
                    DirectoryCase{"GroupWritable", 0775, false, kWritable},
                    DirectoryCase{"OfAnotherUser", 0755, true, kForeign},
                    DirectoryCase{"StickyOfAnotherUser", 01777, true, kForeign}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

TEST_F(TrustedOpen, DirectoriesAboveTheWorkingDirectoryAreChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "owners are given away as root";
  ScratchWorkDir restores_the_working_directory;
  std::string outer = path("outer"), bundle = outer + "/bundle";
  ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((bundle + "/nic_fw").c_str(), 0755), 0);
  std::ofstream(bundle + "/nic_fw/tool") << "x";
  // The real chdir and the fake cwd are set together, so the host interface reports the directory
  // the kernel resolves "./" from.
  ASSERT_EQ(chdir(bundle.c_str()), 0);
  host_.fake.uid = 0;
  host_.fake.cwd = bundle;
  std::string why;
  EXPECT_TRUE(check_trusted_path("./nic_fw/tool", TrustedKind::kRegularFile, &why)) << why;
  ASSERT_EQ(chown(outer.c_str(), 4321, 4321), 0);
  // The relative path is checked up through the ancestors of the working directory to "/", so
  // outer, which lies above the bundle, decides.
  EXPECT_FALSE(check_trusted_path("./nic_fw/tool", TrustedKind::kRegularFile, &why));
  // Only outer fails, so the sentence holds exactly one failure: "… (owner uid 4321, mode 0755) "
  // followed by the foreign-owner text.
  EXPECT_EQ(why, outer + " (owner uid 4321, mode 0755) " + kForeign);
}

TEST_F(TrustedOpen, InputsAreRegularFilesOpenedWithoutWaiting) {
  host_.fake.uid = geteuid();
  ASSERT_EQ(chmod(path("target").c_str(), 0644), 0);
  // With no writer, opening a FIFO in blocking mode would hang; inputs are opened without
  // blocking, so the FIFO is refused instead.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  std::string warning;
  int fd = open_trusted_input(path("target"), false, &warning, &error_);
  EXPECT_GE(fd, 0) << error_.text;
  if (fd >= 0) close(fd);
  EXPECT_TRUE(warning.empty());
  for (bool overridable : {false, true}) {
    // Not being a regular file is refused even with overridable set, because the override covers
    // only owner and mode.
    EXPECT_EQ(open_trusted_input(path("fifo"), overridable, &warning, &error_), -1);
    EXPECT_NE(error_.text.find("is not a regular file"), std::string::npos) << error_.text;
  }
  EXPECT_EQ(open_trusted_input(path("absent"), false, &warning, &error_), -1);
  EXPECT_EQ(error_.errnum, ENOENT);
  // A missing input is a system error (ENOENT), not a refusal by the rule.
  EXPECT_FALSE(error_.refused);
}

TEST_F(TrustedOpen, OverrideOpensAnUntrustedInputWithAWarning) {
  host_.fake.uid = geteuid();
  ASSERT_EQ(chmod(path("target").c_str(), 0666), 0);
  std::string warning;
  EXPECT_EQ(open_trusted_input(path("target"), false, &warning, &error_), -1);
  EXPECT_NE(error_.text.find(kWritable), std::string::npos) << error_.text;
  // With the override the file opens, and the warning carries the sentence that was the error
  // above.
  int fd = open_trusted_input(path("target"), true, &warning, &error_);
  EXPECT_GE(fd, 0) << error_.text;
  if (fd >= 0) close(fd);
  EXPECT_NE(warning.find(path("target") + " (owner uid"), std::string::npos) << warning;
  EXPECT_NE(warning.find(kWritable), std::string::npos) << warning;
}

// As the kernel's protected_regular: a file another user owns in a sticky directory.
TEST_F(TrustedOpen, FileOfAnotherUserInAStickyDirectoryIsNeitherWrittenNorRead) {
  if (geteuid() != 0) GTEST_SKIP() << "owners are given away as root";
  host_.fake.uid = 0;
  // The same file owned by uid 4321 is allowed in the 0755 directory and refused in the 01777 one.
  for (mode_t mode : {01777, 0755}) {
    std::filesystem::remove_all(path("shared"));
    // Created as 0700 and then chmod-ed so that the creation mask cannot remove the sticky bit or
    // the write bits.
    ASSERT_EQ(mkdir(path("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), mode), 0);
    std::string planted = path("shared/report.xml");
    std::ofstream(planted) << "theirs\n";
    ASSERT_EQ(chown(planted.c_str(), 4321, 4321), 0);
    struct stat st;
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    std::string why;
    bool sticky = mode & S_ISVTX;
    EXPECT_EQ(allowed_in_sticky_directory(planted, st, &why), !sticky);
    int fd = open_trusted(planted, O_WRONLY | O_APPEND, 0, &error_);
    EXPECT_EQ(fd >= 0, !sticky) << error_.text;
    if (fd >= 0) close(fd);
    if (!sticky) continue;
    // allowed_in_sticky_directory and open_trusted give this same sentence, checked in the next
    // line.
    EXPECT_EQ(why, planted +
                       " belongs to uid 4321, neither root nor the user zomek runs as, in "
                       "a sticky directory; it is not used");
    EXPECT_EQ(error_.text, why);
    EXPECT_EQ(read_text_file(planted), "theirs\n");
  }
}

TEST_F(TrustedOpen, MissingPathIsLeftToItsUser) {
  std::string why;
  // A path that does not exist passes, since its absence is reported where it is used.
  EXPECT_TRUE(check_trusted_path(path("absent"), TrustedKind::kRegularFile, &why));
}

}  // namespace
