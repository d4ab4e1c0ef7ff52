// Tests of the trust rules: opening through symbolic links, and the checks of the bundle.
#include "common/trusted_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "common/host_fake.h"
#include "common/test_files.h"

namespace {

class TrustedOpen : public testing::Test {
 protected:
  void SetUp() override { std::ofstream(path("target")) << "kept\n"; }
  std::string path(const char* name) const { return scratch_.path(name); }

  // Opens name for an appending or truncating write and writes "new\n" when it opened.
  int write_through(const char* name, int flags) {
    int fd = open_trusted(path(name), O_WRONLY | O_CREAT | flags, 0644, &error_);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "new\n", 4), 4);
      close(fd);
    }
    return fd;
  }

  ScratchDir scratch_;
  ScopedFakeHost host_;
  OpenError error_;
};

TEST_F(TrustedOpen, PlainFilesAreCreatedAndAppended) {
  EXPECT_GE(write_through("fresh", O_APPEND), 0) << error_.text;
  EXPECT_GE(write_through("target", O_APPEND), 0) << error_.text;
  EXPECT_EQ(read_text_file(path("fresh")), "new\n");
  EXPECT_EQ(read_text_file(path("target")), "kept\nnew\n");
}

TEST_F(TrustedOpen, OwnLinkIsFollowedAndTruncatesOnlyItsTarget) {
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  host_.fake.uid = geteuid();
  EXPECT_GE(write_through("link", O_TRUNC), 0) << error_.text;
  EXPECT_EQ(read_text_file(path("target")), "new\n");
  struct stat st;
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TrustedOpen, LinkOfAnotherUserIsRefusedAndItsTargetUntouched) {
  for (int flags : {O_APPEND, O_TRUNC}) {
    std::filesystem::remove(path("link"));
    ASSERT_TRUE(make_link_of_another_user("target", path("link"), &host_.fake.uid));
    EXPECT_EQ(write_through("link", flags), -1);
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
  EXPECT_EQ(error_.errnum, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path("absent")));
}

// The link is swapped for one to another file just before the following open and put back
// just after it: the opened file is not what the link leads to, and is left untouched.
TEST_F(TrustedOpen, LinkSwappedDuringTheOpenIsCaught) {
  std::ofstream(path("victim")) << "victim\n";
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  host_.fake.uid = geteuid();
  int opens = 0;
  host_.fake.before_open = [&] {
    if (++opens != 2) return;
    ASSERT_EQ(rename(path("link").c_str(), path("saved").c_str()), 0);
    ASSERT_EQ(symlink("victim", path("link").c_str()), 0);
  };
  host_.fake.after_open = [&] {
    if (opens == 2) {
      ASSERT_EQ(rename(path("saved").c_str(), path("link").c_str()), 0);
    }
  };
  EXPECT_EQ(write_through("link", O_TRUNC), -1);
  EXPECT_EQ(error_.errnum, ELOOP);
  EXPECT_TRUE(error_.refused);
  EXPECT_NE(error_.text.find("changed while it was opened"), std::string::npos) << error_.text;
  EXPECT_EQ(read_text_file(path("victim")), "victim\n");
  EXPECT_EQ(read_text_file(path("target")), "kept\n");
}

TEST_F(TrustedOpen, StandardOutputStaysUsable) {
  if (geteuid() != 0) GTEST_SKIP() << "/dev/stdout is root's link; the rule trusts root";
  int fd = open_trusted("/dev/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666, &error_);
  EXPECT_GE(fd, 0) << error_.text;
  if (fd >= 0) close(fd);
}

struct PathCase {
  const char* name;
  bool directory;
  mode_t mode;
  bool foreign_owner;
  TrustedKind kind;
  const char* failure;  // nullptr: trusted
};

class TrustedPath : public TrustedOpen, public testing::WithParamInterface<PathCase> {};

TEST_P(TrustedPath, OwnerModeAndKindDecide) {
  const PathCase& c = GetParam();
  std::string p = path("checked");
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
  bool root_sticky = check_trusted_path("/tmp", TrustedKind::kDirectory, &why);
  EXPECT_TRUE(root_sticky) << why;
  std::string p = path("sticky");
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  ASSERT_EQ(chmod(p.c_str(), 01777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(p.c_str(), 4321, 4321), 0);
  }
  EXPECT_FALSE(check_trusted_path(p, TrustedKind::kDirectory, &why));
}

TEST_F(TrustedOpen, LinksAreCheckedByTheirOwnerAndThenWhatTheyLeadTo) {
  ASSERT_EQ(chmod(path("target").c_str(), 0775), 0);
  ASSERT_EQ(symlink("target", path("own").c_str()), 0);
  host_.fake.uid = geteuid();
  std::string why;
  EXPECT_FALSE(check_trusted_path(path("own"), TrustedKind::kRegularFile, &why));
  EXPECT_NE(why.find(path("own") + " (owner uid"), std::string::npos) << why;
  EXPECT_NE(why.find(kWritable), std::string::npos) << why;
  ASSERT_EQ(chmod(path("target").c_str(), 0755), 0);
  EXPECT_TRUE(check_trusted_path(path("own"), TrustedKind::kRegularFile, &why)) << why;
  ASSERT_TRUE(make_link_of_another_user("target", path("foreign"), &host_.fake.uid));
  EXPECT_FALSE(check_trusted_path(path("foreign"), TrustedKind::kRegularFile, &why));
  EXPECT_NE(why.find("is a symbolic link of another user"), std::string::npos) << why;
}

TEST_F(TrustedOpen, MissingPathIsLeftToItsUser) {
  std::string why;
  EXPECT_TRUE(check_trusted_path(path("absent"), TrustedKind::kRegularFile, &why));
}

}  // namespace
