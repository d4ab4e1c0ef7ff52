// Tests of the atomic writer and the descriptor owner: what a failure leaves, the directory's
// sync, links at the name, mode and owner.
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/host_fake.h"
#include "common/test_files.h"

namespace {

namespace fs = std::filesystem;

// Mode 0600, with a directory sync that must succeed.
constexpr AtomicWrite kPrivate{
    .mode = 0600, .owner = std::nullopt, .directory_sync_required = true};
// Mode 0644, where a failed directory sync does not fail the write.
constexpr AtomicWrite kBestEffort{
    .mode = 0644, .owner = std::nullopt, .directory_sync_required = false};

class AtomicFile : public testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_.path(name); }

  // The scratch directory's names, sorted, so a leftover ".f.XXXXXX" temporary would show up in
  // any comparison.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(scratch_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // lstat describes a symbolic link itself rather than what it leads to.
  static struct stat status(const std::string& file) {
    struct stat st = {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
    return st;
  }

  ScratchDir scratch_;
  ScopedFakeHost host_;
  std::string err_;
};

TEST_F(AtomicFile, ReplacesTheFileWholeWithTheModeAskedFor) {
  std::ofstream(path("f")) << "a longer old text\n";
  ASSERT_EQ(chmod(path("f").c_str(), 0666), 0);
  // A different inode afterwards shows the file was renamed over rather than rewritten.
  ino_t old_inode = status(path("f")).st_ino;
  // Opened before the write, this stream keeps the old file open, so it must still read the old
  // text after the rename.
  std::ifstream old_reader(path("f"));
  // Under mask 077 a mode left to creation would come out 0600 instead of the 0644 asked for.
  mode_t old_mask = umask(077);  // the mode is given, not left to the creation mask
  bool written = write_file_atomically(path("f"), "new\n", kBestEffort, &err_);
  umask(old_mask);

  ASSERT_TRUE(written) << err_;
  EXPECT_EQ(read_text_file(path("f")), "new\n");
  struct stat st = status(path("f"));
  // 07777 keeps the permission and set-ID bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_NE(st.st_ino, old_inode) << "renamed over, not rewritten in place";
  std::string still_old((std::istreambuf_iterator<char>(old_reader)), {});
  EXPECT_EQ(still_old, "a longer old text\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFile, NewFileInAnEmptyDirectory) {
  ASSERT_TRUE(write_file_atomically(path("f"), "new\n", kPrivate, &err_)) << err_;
  EXPECT_EQ(read_text_file(path("f")), "new\n");
  EXPECT_EQ(status(path("f")).st_mode & 07777, 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

struct FaultCase {
  const char* name;
  // Points at the FakeHost field that receives the injected error, so one test body covers each
  // failing step.
  int FakeHost::*fault;
  bool existing;  // an old file is there to be kept
};

class AtomicFileFault : public AtomicFile, public testing::WithParamInterface<FaultCase> {};

TEST_P(AtomicFileFault, LeavesTheOldFileAndNoTemporary) {
  const FaultCase& c = GetParam();
  if (c.existing) std::ofstream(path("f")) << "old\n";
  // ENOSPC is why the expected reason is the system's "No space left on device".
  host_.fake.*c.fault = ENOSPC;

  EXPECT_FALSE(write_file_atomically(path("f"), "new\n", kPrivate, &err_));
  EXPECT_EQ(err_, "No space left on device");
  if (c.existing) {
    EXPECT_EQ(read_text_file(path("f")), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
  } else {
    EXPECT_EQ(entries(), std::vector<std::string>{});
  }
  // Every fault here strikes before or at the rename, so the directory sync is never reached.
  EXPECT_TRUE(host_.fake.directories_synced.empty()) << "nothing was renamed";
}

// The lambda names each instance after its case, as in
// Cases/AtomicFileFault.LeavesTheOldFileAndNoTemporary/Write.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileFault,
    testing::Values(FaultCase{"Write", &FakeHost::write_error, true},
                    FaultCase{"NewFileWrite", &FakeHost::write_error, false},
                    FaultCase{"Sync", &FakeHost::sync_error, true},
                    FaultCase{"Rename", &FakeHost::rename_error, true},
                    FaultCase{"NewFileRename", &FakeHost::rename_error, false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// No temporary can be created in a missing directory, so the failure comes before any file exists
// and carries ENOENT's text.
TEST_F(AtomicFile, NoTemporaryWhenTheDirectoryIsMissing) {
  EXPECT_FALSE(write_file_atomically(path("absent/f"), "new\n", kPrivate, &err_));
  EXPECT_EQ(err_, "No such file or directory");
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// The directory is synced after the rename; when that fails the new file stays in place, and
// only a write that asks for the sync fails.
TEST_F(AtomicFile, DirectoryIsSyncedAfterTheRename) {
  struct Case {
    const char* name;
    int error;
    AtomicWrite how;
    bool written;
  } cases[] = {
      {"synced", 0, kPrivate, true},
      {"sync fails, required", EIO, kPrivate, false},
      {"sync fails, best effort", EIO, kBestEffort, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an old file, so reading the new text afterwards proves the rename
    // happened.
    std::ofstream(path("f")) << "old\n";
    host_.fake.directories_synced.clear();
    host_.fake.directory_sync_error = c.error;
    EXPECT_EQ(write_file_atomically(path("f"), "new\n", c.how, &err_), c.written) << err_;
    if (!c.written) {
      EXPECT_EQ(err_, "Input/output error");
    }
    // The sync is attempted on the scratch directory in every case, including the failing ones.
    EXPECT_EQ(host_.fake.directories_synced, std::vector<std::string>{scratch_.path()});
    // The failing case also leaves the new file in place, because its failure comes after the
    // rename.
    EXPECT_EQ(read_text_file(path("f")), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
  }
}

TEST_F(AtomicFile, BareNameIsWrittenAndSyncedInTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory is restored before any assertion, since a failed ASSERT would leave the
  // test early while still inside the scratch directory.
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  // A bare name has directory ".", so the temporary and the directory sync both use the working
  // directory.
  bool written = write_file_atomically("f", "new\n", kPrivate, &err_);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(written) << err_;
  EXPECT_EQ(read_text_file(path("f")), "new\n");
  EXPECT_EQ(host_.fake.directories_synced, std::vector<std::string>{scratch_.path()});
}

// Whoever planted the link, what it leads to keeps its text and nothing is made where it
// points: the link itself is replaced.
TEST_F(AtomicFile, SymbolicLinkAtTheNameIsReplacedNeverFollowed) {
  std::ofstream(path("target")) << "kept\n";
  // "absent" makes a dangling link, so the link is checked both with an existing target and with a
  // missing one.
  for (const char* leads_to : {"target", "absent"}) {
    SCOPED_TRACE(leads_to);
    fs::remove(path("link"));
    ASSERT_EQ(symlink(leads_to, path("link").c_str()), 0);
    ASSERT_TRUE(write_file_atomically(path("link"), "new\n", kPrivate, &err_)) << err_;
    // lstat finds a regular file, so the link itself was replaced.
    EXPECT_TRUE(S_ISREG(status(path("link")).st_mode));
    EXPECT_EQ(read_text_file(path("link")), "new\n");
    EXPECT_EQ(read_text_file(path("target")), "kept\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link", "target"}));
  }
}

// Owner first, then mode: a change of owner clears the set-user-ID bit of an executable.
TEST_F(AtomicFile, OwnerIsGivenWhenAskedAndTheModeKept) {
  // 04755 carries the set-user-ID bit, which survives only because the mode is set after the
  // owner.
  AtomicWrite how{
      .mode = 04755, .owner = AtomicWrite::Owner{4321, 4322}, .directory_sync_required = true};
  std::ofstream(path("f")) << "old\n";
  bool written = write_file_atomically(path("f"), "new\n", how, &err_);
  // Without root the owner change fails with EPERM before the rename, so the old file remains and
  // no temporary does.
  if (geteuid() != 0) {
    EXPECT_FALSE(written);
    EXPECT_EQ(err_, "Operation not permitted");
    EXPECT_EQ(read_text_file(path("f")), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"f"});
    return;
  }
  ASSERT_TRUE(written) << err_;
  struct stat st = status(path("f"));
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

// F_GETFD returns -1 when fd is not an open descriptor.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhicheverOwnerHasIt) {
  ScopedFakeHost host;
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    // Moving hands the descriptor over and leaves first empty.
    Fd second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw)) << "a move closes nothing";
  }
  // Leaving the scope closed raw through third, its last owner.
  EXPECT_FALSE(is_open(raw));

  int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int replaced = open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Fd owner(replaced);
    Fd other(kept);
    // Move-assignment closes owner's previous descriptor, replaced, before taking kept.
    owner = std::move(other);
    EXPECT_FALSE(is_open(replaced)) << "assigning over an open descriptor closes it";
    // release gives kept up without closing it, so the destructor leaves it open.
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(is_open(kept)) << "a released descriptor is the caller's";
  close(kept);
}

TEST(Fd, CloseReportsItsErrorOnce) {
  ScopedFakeHost host;
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  Fd fd(raw);
  // Closing raw directly makes the owner's own close fail with EBADF.
  ASSERT_EQ(close(raw), 0);  // closed behind the owner's back
  int error = 0;
  EXPECT_FALSE(fd.close(&error));
  EXPECT_EQ(error, EBADF);
  // After the failed close the owner is empty, so a second close has nothing to do and succeeds.
  EXPECT_FALSE(fd);
  EXPECT_TRUE(fd.close(&error)) << "nothing left to close";
}

}  // namespace
