// Tests of the discovery run's handling of a report that cannot be written.
#include "discovery/discover.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/host_fake.h"
#include "common/test_files.h"
#include "inventory/viviz_AZA.h"

namespace {

// /proc/version is a file, so any path below it fails with ENOTDIR, whose text is "Not a
// directory". The same message must reach both the console's error text and the event log.
TEST(DiscoveryReportFailure, SaveFailureIsLoggedAndPrinted) {
  reset_run_state();
  pfwupg_fout = tmpfile();
  g_XMLDiscoveryReport = "/proc/version/nicdiscovery.xml";

  ScopedFakeOutput console;
  EXPECT_FALSE(xml_discovery_report());
  std::string err = console.output.err_text;

  const std::string message =
      "xml_discovery_report: Failed to save /proc/version/nicdiscovery.xml: Not a directory\n";
  EXPECT_EQ(err, message);
  std::string log(4096, '\0');
  rewind(pfwupg_fout);
  log.resize(fread(log.data(), 1, log.size(), pfwupg_fout));
  // rfind with position 0 tests whether the log begins with the error tag.
  EXPECT_EQ(log.rfind("[ERROR]    ", 0), 0u) << log;
  EXPECT_NE(log.find(message), std::string::npos) << log;
  reset_run_state();
}

// The old report is a regular file, so saving takes the atomic path. The fake host fails the final
// rename with ENOSPC, and the old contents must survive it untouched.
TEST(DiscoveryReportFailure, FullDiskAtTheRenameKeepsTheOldReport) {
  reset_run_state();
  ScratchWorkDir scratch;
  ScopedFakeHost h;
  pfwupg_fout = tmpfile();
  g_XMLDiscoveryReport = "nicdiscovery.xml";
  FILE* old = fopen("nicdiscovery.xml", "w");
  ASSERT_NE(old, nullptr);
  fputs("<old/>\n", old);
  fclose(old);
  h.fake.rename_error = ENOSPC;

  EXPECT_FALSE(xml_discovery_report());
  EXPECT_EQ(h.output.err_text,
            "xml_discovery_report: Failed to save nicdiscovery.xml: No space left on device\n");
  EXPECT_EQ(read_text_file("nicdiscovery.xml"), "<old/>\n");
  reset_run_state();
}

}  // namespace
