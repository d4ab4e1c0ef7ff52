// Tests of saving the report: atomic replacement of files, direct writes to everything else.
#include "discovery/report_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/host_fake.h"
#include "common/test_files.h"

namespace {

// Fixture: each test gets its own scratch directory and a fake host whose fault fields the tests
// set, so that save_report fails at a chosen step while files still land in the real directory.
class ReportSave : public testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_.path(name); }

  // Reads the file whole as bytes; a file that cannot be opened reads as empty text, so a missing
  // report shows up as a mismatch rather than a crash.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // save_report is called.
  static void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  // Names in the scratch directory, without "." and "..", in readdir order; tests compare it only
  // against a single name or by count, so the order never matters. It is how the tests prove no
  // temporary file is left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(scratch_.path().c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.emplace_back(e->d_name);
    closedir(d);
    return names;
  }

  ScratchDir scratch_;
  ScopedFakeHost host_;  // files go to the real directory; faults on request
};

// Under the header's rule of 0666 less the umask, 0644 is what a mask of 022 from the fake host
// gives; the test on the machine below checks the real process mask.
TEST_F(ReportSave, NewFileGetsThePlainCreateMode) {
  std::string err;
  ASSERT_TRUE(save_report(path("new.xml"), "<new/>\n", &err)) << err;
  EXPECT_EQ(contents(path("new.xml")), "<new/>\n");
  struct stat st;
  ASSERT_EQ(stat(path("new.xml").c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(), std::vector<std::string>{"new.xml"});
}

TEST_F(ReportSave, ReplacedFileKeepsItsModeAndLeavesNoTemporary) {
  // The old text is longer than the new, so a rewrite in place without truncation would leave a
  // tail that the contents check would catch.
  write(path("old.xml"), "<old>a longer old report</old>\n");
  // 0640 differs from the 0644 a new file gets here, so a kept mode can be told apart from a
  // default one.
  ASSERT_EQ(chmod(path("old.xml").c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(path("old.xml").c_str(), &before), 0);

  std::string err;
  ASSERT_TRUE(save_report(path("old.xml"), "<new/>\n", &err)) << err;
  EXPECT_EQ(contents(path("old.xml")), "<new/>\n");
  struct stat after;
  ASSERT_EQ(stat(path("old.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  // A new inode shows that the temporary file was renamed over the path.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
  EXPECT_EQ(entries(), std::vector<std::string>{"old.xml"});
}

TEST_F(ReportSave, RelativePathIsSavedInTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  std::string err;
  bool saved = save_report("plain.xml", "<p/>\n", &err);
  // The working directory is restored before any assertion, because a failing ASSERT returns at
  // once and would leave later tests running inside the scratch directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(saved) << err;
  EXPECT_EQ(contents(path("plain.xml")), "<p/>\n");
}

TEST_F(ReportSave, SymbolicLinkIsWrittenThroughAndKept) {
  write(path("target.xml"), "<old/>\n");
  ASSERT_EQ(symlink("target.xml", path("link.xml").c_str()), 0);
  std::string err;
  ASSERT_TRUE(save_report(path("link.xml"), "<new/>\n", &err)) << err;
  struct stat st;
  // lstat, not stat, so the check sees the link itself and proves that it was not replaced by a
  // regular file.
  ASSERT_EQ(lstat(path("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contents(path("target.xml")), "<new/>\n");
}

TEST_F(ReportSave, SymbolicLinkOfAnotherUserIsRefusedAndItsTargetKept) {
  write(path("target.xml"), "<old/>\n");
  ASSERT_TRUE(make_link_of_another_user("target.xml", path("link.xml"), &host_.fake.uid));
  std::string err;
  EXPECT_FALSE(save_report(path("link.xml"), "<new/>\n", &err));
  EXPECT_NE(err.find("link.xml is a symbolic link of uid"), std::string::npos) << err;
  EXPECT_EQ(contents(path("target.xml")), "<old/>\n");
  // The two entries are the target and the link, so no temporary file was made.
  EXPECT_EQ(entries().size(), 2u);
}

// A FIFO nobody reads would hold the run; one somebody reads would hand them the report.
TEST_F(ReportSave, FifoIsRefusedWithoutWaitingAndLeftInPlace) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  // The save runs twice: once with nobody reading the FIFO, and once with a reader opened
  // non-blocking, which succeeds even though there is no writer yet.
  for (bool read_by_someone : {false, true}) {
    int reader = read_by_someone ? open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::string err;
    EXPECT_FALSE(save_report(path("pipe"), "<piped/>\n", &err));
    EXPECT_EQ(err, path("pipe") +
                       " is a FIFO; the report is written to a regular file, a device or standard "
                       "output");
    if (reader >= 0) {
      char buf[64] = {};
      // With no writer, read returns 0 or -1 with EAGAIN; more than 0 would mean report bytes
      // reached the reader.
      EXPECT_LE(read(reader, buf, sizeof buf - 1), 0);
      close(reader);
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

struct FailureCase {
  const char* name;
  const char* report;  // relative to the test directory, or absolute
  const char* error;
};

class ReportSaveFailure : public ReportSave, public testing::WithParamInterface<FailureCase> {};

TEST_P(ReportSaveFailure, ReportsTheSystemErrorAndChangesNothing) {
  const FailureCase& c = GetParam();
  write(path("file"), "<old/>\n");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  // "full" links to /dev/full, a device on which every write fails with ENOSPC, so the save takes
  // the direct-write path and fails there.
  ASSERT_EQ(symlink("/dev/full", path("full").c_str()), 0);
  std::string report = c.report[0] == '/' ? c.report : path(c.report);

  std::string err;
  EXPECT_FALSE(save_report(report, "<new/>\n", &err));
  EXPECT_EQ(err, c.error);
  EXPECT_EQ(contents(path("file")), "<old/>\n");
  // The three entries are "file", "dir" and "full"; a fourth would be a temporary left behind.
  EXPECT_EQ(entries().size(), 3u) << "no temporary file left behind";
}

struct FaultCase {
  const char* name;
  bool existing;  // an old report is there to be replaced
  // Pointer to the FakeHost field that is set to the errno value in error, choosing which step
  // fails: the write, the sync or the rename.
  int FakeHost::*fault;
  int error;
  const char* text;
};

class ReportSaveFault : public ReportSave, public testing::WithParamInterface<FaultCase> {};

TEST_P(ReportSaveFault, LeavesTheOldReportAndNoTemporary) {
  const FaultCase& c = GetParam();
  if (c.existing) write(path("report.xml"), "<old/>\n");
  host_.fake.*c.fault = c.error;

  std::string err;
  EXPECT_FALSE(save_report(path("report.xml"), "<new/>\n", &err));
  EXPECT_EQ(err, c.text);
  if (c.existing) {
    EXPECT_EQ(contents(path("report.xml")), "<old/>\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"report.xml"});
  } else {
    // With no old report, even a failed rename must remove the temporary, leaving the directory
    // empty.
    EXPECT_TRUE(entries().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportSaveFault,
    testing::Values(FaultCase{"NewFullDiskOnWrite", false, &FakeHost::write_error, ENOSPC,
                              "No space left on device"},
                    FaultCase{"FullDiskOnWrite", true, &FakeHost::write_error, ENOSPC,
                              "No space left on device"},
                    FaultCase{"FullDiskOnSync", true, &FakeHost::sync_error, ENOSPC,
                              "No space left on device"},
                    FaultCase{"SyncError", true, &FakeHost::sync_error, EIO, "Input/output error"},
                    FaultCase{"NewFullDiskOnRename", false, &FakeHost::rename_error, ENOSPC,
                              "No space left on device"},
                    FaultCase{"FullDiskOnRename", true, &FakeHost::rename_error, ENOSPC,
                              "No space left on device"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A symbolic link is written directly rather than through a temporary, so the fault reaches the
// direct write, and its error text must still come back.
TEST_F(ReportSave, FailedDirectWriteIsReported) {
  write(path("target.xml"), "<old/>\n");
  ASSERT_EQ(symlink("target.xml", path("link.xml").c_str()), 0);
  host_.fake.write_error = ENOSPC;
  std::string err;
  EXPECT_FALSE(save_report(path("link.xml"), "<new/>\n", &err));
  EXPECT_EQ(err, "No space left on device");
}

// The real host reads the process's creation mask.
TEST(ReportSaveOnTheMachine, NewFileGetsThePlainCreateMode) {
  ScratchDir dir;
  std::string report = dir.path("new.xml");
  // A mask of 027 makes a new file 0666 & ~027 = 0640.
  mode_t old_mask = umask(027);
  std::string err;
  bool saved = save_report(report, "<new/>\n", &err);
  // umask returns the mask in force at that moment; if it is not 027, the save left the process
  // mask changed. It is restored before the assertions, so a failure cannot leak 027 into later
  // tests.
  mode_t mask_after = umask(old_mask);
  struct stat st;
  int stat_rc = stat(report.c_str(), &st);
  ASSERT_TRUE(saved) << err;
  ASSERT_EQ(stat_rc, 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(mask_after, 027u) << "the save changed the process's umask";
}

// The expected texts are strerror texts of ENOTDIR, ENOENT, EISDIR and ENOSPC, passed on as they
// are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportSaveFailure,
    testing::Values(FailureCase{"ParentIsAFile", "file/report.xml", "Not a directory"},
                    FailureCase{"MissingDirectory", "nodir/report.xml",
                                "No such file or directory"},
                    FailureCase{"Directory", "dir", "Is a directory"},
                    FailureCase{"DeviceWithNoSpace", "full", "No space left on device"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
