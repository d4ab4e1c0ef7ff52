// Tests of the flashing lock: where it lives, a busy lock, no lock file at all.
#include "update/run_lock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/host_fake.h"
#include "inventory/viviz_AZA.h"

namespace {

struct LockCase {
  const char* name;
  bool run_lock_exists;
  int error;  // errno the lock attempt meets, 0 for none
  bool go_on;
  const char* path;
  const char* message;  // on standard error, empty for none
};

class FlashLock : public testing::TestWithParam<LockCase> {};

TEST_P(FlashLock, DecidesWhetherTheRunGoesOn) {
  const LockCase& c = GetParam();
  reset_run_state();
  ScopedFakeHost h;
  if (c.run_lock_exists) h.fake.directories = {"/run/lock"};
  if (c.error) h.fake.lock_errors[c.path] = c.error;
  EXPECT_EQ(take_flash_lock(), c.go_on);
  std::string err = h.output.err_text;
  if (c.error == 0) {
    EXPECT_EQ(h.fake.locks_taken, std::vector<std::string>{c.path});
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashLock,
    testing::Values(
        LockCase{"RunLock", true, 0, true, "/run/lock/zomek.lock", ""},
        LockCase{"VarLockWithoutRunLock", false, 0, true, "/var/lock/zomek.lock", ""},
        LockCase{"Busy", true, EWOULDBLOCK, false, "/run/lock/zomek.lock", "Another zomek run"},
        LockCase{"NoLockFile", true, EACCES, true, "/run/lock/zomek.lock", "going on without it"},
        LockCase{"SymlinkRefused", true, ELOOP, true, "/run/lock/zomek.lock",
                 "going on without it"}),
    [](const testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace
