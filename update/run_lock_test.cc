// Tests of the flashing lock: its directory, a busy lock, a lock that cannot be taken.
#include "update/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/host_fake.h"
#include "inventory/viviz_AZA.h"

namespace {

// The fake host runs as uid 0, so directories owned by kUser belong to the running user and those
// of kOtherUser do not.
constexpr uid_t kUser = 0;
constexpr uid_t kOtherUser = 1234;

struct LockCase {
  const char* name;
  bool directory_present;
  mode_t directory_mode;  // type and permission bits of what is found at /run/zomek
  uid_t directory_owner;
  int error;  // errno the lock attempt meets, 0 for none
  // Whether the lock is expected to be taken so the run goes on.
  bool go_on;
  const char* message;  // on standard error, empty for none
};

class FlashLock : public testing::TestWithParam<LockCase> {};

TEST_P(FlashLock, TakesTheLockOnlyInAPrivateDirectory) {
  const LockCase& c = GetParam();
  reset_run_state();
  ScopedFakeHost h;
  h.fake.uid = kUser;
  // With no entry in statuses the fake host finds nothing at /run/zomek, and take_flash_lock must
  // make it.
  if (c.directory_present) {
    struct stat st = {};
    st.st_mode = c.directory_mode;
    st.st_uid = c.directory_owner;
    h.fake.statuses["/run/zomek"] = st;
  }
  // The attempt to lock the lock file fails with this errno.
  if (c.error) h.fake.lock_errors["/run/zomek/zomek.lock"] = c.error;
  std::string why;
  LockResult result = take_flash_lock(&why);
  EXPECT_EQ(result == LockResult::kTaken, c.go_on);
  // kHeld comes exactly from EWOULDBLOCK; every other failure is kFailed.
  EXPECT_EQ(result == LockResult::kHeld, c.error == EWOULDBLOCK);
  std::string err = h.output.err_text;
  // *why is the standard error text without its final newline, and empty when nothing was said.
  EXPECT_EQ(why, err.empty() ? "" : err.substr(0, err.size() - 1));
  if (!c.directory_present) {
    EXPECT_EQ(h.fake.directories_made, std::vector<std::string>{"/run/zomek"});
    // A directory made here must be a directory with mode 0755.
    EXPECT_EQ(h.fake.statuses["/run/zomek"].st_mode, S_IFDIR | 0755);
  }
  if (c.go_on) {
    EXPECT_EQ(h.fake.locks_taken, std::vector<std::string>{"/run/zomek/zomek.lock"});
    EXPECT_EQ(err, "");
    return;
  }
  // A refused run takes no lock, and its message names the problem and the directory and says that
  // nothing was flashed.
  EXPECT_TRUE(h.fake.locks_taken.empty());
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_NE(err.find("/run/zomek"), std::string::npos) << err;
  EXPECT_NE(err.find("nothing was flashed"), std::string::npos) << err;
}

// Case names become test name suffixes. ELOOP counts as a failed open, not a busy lock. A link is
// refused whatever its mode bits, and the sticky bit of 01777 does not excuse a directory writable
// by all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashLock,
    testing::Values(
        LockCase{"MadeWhenMissing", false, 0, 0, 0, true, ""},
        LockCase{"ExistingPrivateDirectory", true, S_IFDIR | 0755, kUser, 0, true, ""},
        LockCase{"Busy", true, S_IFDIR | 0755, kUser, EWOULDBLOCK, false,
                 "Another zomek run is flashing adapters on this host (/run/zomek/zomek.lock is "
                 "locked)"},
        LockCase{"LockFileCannotBeOpened", true, S_IFDIR | 0755, kUser, EACCES, false,
                 "Cannot open the lock file /run/zomek/zomek.lock (Permission denied)"},
        LockCase{"PlantedLockPathRefused", true, S_IFDIR | 0755, kUser, ELOOP, false,
                 "Cannot open the lock file"},
        LockCase{"DirectoryIsALink", true, S_IFLNK | 0777, kOtherUser, 0, false,
                 "is not a directory"},
        LockCase{"DirectoryIsAFile", true, S_IFREG | 0644, kUser, 0, false, "is not a directory"},
        LockCase{"DirectoryOfAnotherUser", true, S_IFDIR | 0755, kOtherUser, 0, false,
                 "(owner uid 1234, mode 0755) does not belong to the user zomek runs as"},
        LockCase{"DirectoryWritableByGroup", true, S_IFDIR | 0775, kUser, 0, false,
                 "writable by group or others"},
        LockCase{"DirectoryWritableByAll", true, S_IFDIR | 01777, kUser, 0, false,
                 "writable by group or others"}),
    [](const testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace
